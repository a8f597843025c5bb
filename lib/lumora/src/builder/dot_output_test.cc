/*
 * Parses INFO text into a tree and compares the complete digraph text, so the order of the edges
 * counts as much as the edges themselves.
 */
#include "builder/dot_output.h"

#include <sstream>
#include <string>

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

namespace zq::vornik::lumora::ovelan {
namespace {

std::string dot_of(const std::string& info) {
  std::istringstream in(info);
  boost::property_tree::ptree stream;
  boost::property_tree::read_info(in, stream);
  std::ostringstream out;
  print_dot(out, stream);
  return out.str();
}

TEST(DotOutput, ExactText) {
  EXPECT_EQ(dot_of(""), "digraph stream {\n}\n");
  // T of class Thread shows up in no expected edge: Demuxer#in is joined straight to the heads of
  // chains v and a, and both chains end in Mux. The connect list does not refer to lonely, so
  // Unused is missing too.
  EXPECT_EQ(dot_of("connect { Demuxer#in\n T { class Thread }\n @v|a\n Mux }\nv { VDecoder }\na { ADecoder }\n"
                   "lonely { Unused }"),
            "digraph stream {\n"
            "\"Demuxer#in\" -> \"VDecoder\";\n"
            "\"Demuxer#in\" -> \"ADecoder\";\n"
            "\"VDecoder\" -> \"Mux\";\n"
            "\"ADecoder\" -> \"Mux\";\n"
            "}\n");
}

TEST(DotOutput, UnknownClassesAndQuotesAreWrittenAsTheyAre) {
  EXPECT_EQ(dot_of("connect { NoSuchType\n \"say \\\"hi\\\"\" }"),
            "digraph stream {\n\"NoSuchType\" -> \"say \"hi\"\";\n}\n");
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
