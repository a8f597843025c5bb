/*
 * Checks how a "stream" section becomes modules and connections, using small INFO texts. build
 * parses a text, runs build_graph on a fresh context and records each visited connection as a
 * string, so one comparison covers both the edges and their order. Tests that also need the module
 * table keep the Recorded object, while edges_of returns just the string. Configuration errors are
 * checked either as exceptions or, where the process exits, in death tests.
 */
#include "builder/build_context.h"

#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

namespace zq::vornik::lumora::ovelan {
namespace {

boost::property_tree::ptree parse(const std::string& info) {
  std::istringstream in(info);
  boost::property_tree::ptree tree;
  boost::property_tree::read_info(in, tree);
  return tree;
}

// Builds the section and returns the visited connections as "A>B" items
// joined by blanks, in visiting order.
struct Recorded {
  std::string edges;
  BuildContext context;
};

void build(const std::string& info, Recorded& out) {
  // The modules keep pointers into the tree, so it must outlive this call. A later push_back may
  // relocate the stored trees; use node pointers only until the next build.
  static std::vector<boost::property_tree::ptree> keep_alive;
  keep_alive.push_back(parse(info));
  out.context.stream = &keep_alive.back();
  out.context.build_graph([&out](ModuleData& from, ModuleData& to) {
    if (!out.edges.empty()) out.edges += ' ';
    out.edges += from.name + ">" + to.name;
  });
}

std::string edges_of(const std::string& info) {
  Recorded recorded;
  build(info, recorded);
  return recorded.edges;
}

// Indexes follow first mention, with all chains registered before any is joined. For "x { C, B }"
// and "connect { A, C }" they are C 0, B 1, A 2, so C>B is visited before A>C although "connect"
// holds the start of the flow.
TEST(BuildContext, ConnectionsInVisitingOrder) {
  struct Case {
    const char* what;
    const char* config;
    const char* edges;
  };
  // In the bypass case A, D and B get 0, 1 and 2, and the empty block becomes "NOP#3". A reaches D
  // through it, and since D has a lower index than B, A>D comes before A>B. The "#gap" key is
  // quoted because INFO takes a "#" at the start of a line for a directive.
  const Case cases[] = {
      {"empty section", "", ""},
      {"one element: no connection", "main { A }", ""},
      {"chain", "connect { A\n B\n C }", "A>B B>C"},
      {"visit follows first mention, not chain order", "x { C\n B }\nconnect { A\n C }", "C>B A>C"},
      {"two blocks side by side", "connect { A\n @x|y\n D }\nx { B }\ny { C }", "A>B A>C B>D C>D"},
      {"empty block is a bypass", "connect { A\n @x|bypass\n D }\nx { B }\nbypass", "A>D A>B B>D"},
      {"Thread is removed", "connect { A\n T { class Thread }\n B }", "A>B"},
      {"class-less module is removed", "connect { A\n \"#gap\"\n B }", "A>B"},
      {"chain of pass-throughs", "connect { A\n T1 { class Thread }\n T2 { class Thread }\n B\n C }", "A>B B>C"},
      {"pass-through paths meeting again", "connect { A\n @p|q\n T3 { class Thread }\n B }\np { T1 { class Thread } }\nq { T2 { class Thread } }",
       "A>B"},
      {"block read once, shared by two chains", "connect { A\n @x }\nother { C\n @x }\nx { B1\n B2 }",
       "A>B1 C>B1 B1>B2"},
      {"two connect chains both count", "connect { A\n B }\nconnect { B\n C }", "A>B B>C"},
      {"duplicate connection made once", "connect { A\n B }\nconnect { A\n B }", "A>B"},
      {"nested block path", "connect { A\n @g.x\n D }\ng { x { B\n C } }", "A>B B>C C>D"},
      {"fan out", "connect { A\n @x|y }\nx { B }\ny { C }", "A>B A>C"},
      {"real cycle is kept", "connect { A\n B\n A }", "A>B B>A"},
      {"second chain of the same name is read once", "main { A\n B }\nmain { B\n C }", "A>B"},
  };
  for (const Case& c : cases) EXPECT_EQ(edges_of(c.config), c.edges) << c.what;
}

// "Enc2" and "Enc2#x" are separate modules, as the whole key is the name; the second must not give
// the first an argument.
TEST(BuildContext, ClassArgumentAndNode) {
  Recorded recorded;
  build(
      "connect {\n"
      "  VEncoder#720\n"
      "  Enc2 { class VEncoder }\n"
      "  AACWriter#eng\n"
      "  Later\n"
      "}\n"
      "defs { Later { class Logger\n tag t } }\n"
      "more { Enc2#x\n AACWriter#eng { class AACWriter\n root /r } }\n",
      recorded);
  const BuildContext& context = recorded.context;
  // at() throws on an unknown name, so a misspelt module fails the test and adds nothing to the
  // table.
  auto module = [&](const std::string& name) -> const ModuleData& {
    return context.modules.at(context.module_index.at(name));
  };
  EXPECT_EQ(module("VEncoder#720").class_name, "VEncoder");
  EXPECT_EQ(module("VEncoder#720").argument, "720");
  EXPECT_EQ(module("Enc2").class_name, "VEncoder");
  EXPECT_EQ(module("Enc2").argument, "");
  // Typed by its key first, then defined with a class: the argument stays.
  EXPECT_EQ(module("AACWriter#eng").class_name, "AACWriter");
  EXPECT_EQ(module("AACWriter#eng").argument, "eng");
  // The node first pointed at the bare mention in "connect" and moved to the definition in "more",
  // which holds "root".
  EXPECT_EQ(module("AACWriter#eng").node->get<std::string>("root"), "/r");
  // The definition wins wherever it stands.
  EXPECT_EQ(module("Later").class_name, "Logger");
  EXPECT_EQ(module("Later").node->get<std::string>("tag"), "t");
  // Sources are marked; modules fed by a connection are not.
  EXPECT_EQ(module("VEncoder#720").flags & ModuleData::no_input, ModuleData::no_input);
  EXPECT_EQ(module("Enc2").flags & ModuleData::no_input, 0u);
  EXPECT_EQ(module("Later").flags & ModuleData::no_input, 0u);
}

TEST(BuildContext, PassThroughAndUnusedModulesAreNeverVisited) {
  Recorded recorded;
  build("connect { A\n T { class Thread }\n B }\nalone { Lonely }\nempty", recorded);
  EXPECT_EQ(recorded.edges, "A>B");
  const BuildContext& context = recorded.context;
  // T is gone from the graph but stays in the table with its class.
  EXPECT_EQ(context.modules.at(context.module_index.at("T")).class_name, "Thread");
  EXPECT_EQ(boost::num_edges(context.graph), 1u);
  // The empty chain stands for an invented module without node or class.
  bool found_nop = false;
  for (const ModuleData& module : context.modules) {
    // The number in the name depends on how many modules came before, here "NOP#4" after A, T, B
    // and Lonely, so only the prefix is compared.
    if (module.name.rfind("NOP#", 0) == 0) {
      found_nop = true;
      EXPECT_EQ(module.node, nullptr);
      EXPECT_EQ(module.class_name, "");
    }
  }
  EXPECT_TRUE(found_nop);
}

// The lookup error of the property tree must leave build_graph unchanged, with the missing path in
// its text.
TEST(BuildContext, MissingBlockIsThrown) {
  Recorded recorded;
  try {
    build("connect { A\n @nosuch\n B }", recorded);
    FAIL() << "no error";
  } catch (const boost::property_tree::ptree_bad_path& error) {
    EXPECT_NE(std::string(error.what()).find("nosuch"), std::string::npos) << error.what();
  }
}

TEST(BuildContext, EmptyBlockNameIsRefused) {
  // The empty name is the whole list, the last part and the first part in turn.
  for (const char* config : {"connect { A\n @\n B }", "connect { A\n @x|\n B }\nx { C }", "connect { A\n @|x }\nx { C }"}) {
    // A build that throws leaves its block marked as building, so each text gets its own context.
    Recorded recorded;
    EXPECT_THROW(build(config, recorded), std::runtime_error) << config;
  }
}

using BuildContextDeathTest = ::testing::Test;

// EXPECT_EXIT runs the build in a child process and searches its standard error for the message,
// so the exit does not end the test run. In the last case T2 leads back to T1 while T1 is still on
// the path; the message starts at T1 and leaves out A, which is not part of the cycle.
TEST_F(BuildContextDeathTest, FatalConfigurationErrors) {
  struct Case {
    const char* config;
    const char* message;
  };
  const Case cases[] = {
      {"connect { A\n @x }\nx { B\n @x }", "Cyclic reference to block x"},
      {"connect { A\n @x }\nx { B\n @y }\ny { @x }", "Cyclic reference to block x"},
      {"connect { A { class X }\n B }\nother { A { class Y } }", "Parameters specified twice for A module"},
      {"connect { A\n T1 { class Thread }\n T2 { class Thread }\n B }\nloop { T2\n T1 }",
       "Cyclic connection through pass-through modules: T1 -> T2 -> T1"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(edges_of(c.config), ::testing::ExitedWithCode(1), c.message) << c.config;
  }
}

TEST_F(BuildContextDeathTest, DoubleDefinitionIsAlsoReportedOnStandardError) {
  // This line is printed before the fatal error and must end right after the module name.
  EXPECT_EXIT(edges_of("connect { A { class X }\n B }\nother { A { class Y } }"), ::testing::ExitedWithCode(1),
              "Дважды указаны параметры для модуля A\n");
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
