/*
 * Draws the graph by running the builder's own traversal on a local context with an edge printer
 * as callback, where a real start passes a callback that makes and joins filters.
 */
#include "builder/dot_output.h"

#include <ostream>

#include <boost/bind/bind.hpp>

#include "builder/build_context.h"

namespace zq::vornik::lumora::ovelan {

void print_dot_edge(const ModuleData& from, const ModuleData& to, std::ostream& out) {
  out << '"' << from.name << "\" -> \"" << to.name << "\";\n";
}

void print_dot(std::ostream& out, boost::property_tree::ptree& stream) {
  out << "digraph stream {\n";
  BuildContext context;
  context.stream = &stream;
  context.build_graph(boost::bind(&print_dot_edge, boost::placeholders::_1, boost::placeholders::_2, boost::ref(out)));
  out << "}\n";
}

}  // namespace zq::vornik::lumora::ovelan
