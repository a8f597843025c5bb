/*
 * Feeds command-line arguments and configuration text through the real parsers, then checks the
 * levels, syslog priorities and log files that result. The apply helper goes the way of a program
 * start: parse, store, notify, time switches. A sink that records priorities stands in for syslog;
 * the fixture installs it before a test and restores the system one afterwards. Levels and
 * thresholds outlive a test, so the fixture also resets the default level and turns syslog off.
 */
#include "utility/logger_options.h"

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "utility/logger.h"
#include "utility/logger_config.h"
#include "utility/logger_syslog.h"
#include "utility/reactor.h"
#include "utility/testing/temp_dir.h"

namespace utility::logger {
namespace {

namespace po = boost::program_options;
namespace pt = boost::property_tree;

using testing::TempDir;

std::vector<int> syslog_priorities;
void catch_syslog(int priority, const std::string&) { syslog_priorities.push_back(priority); }

Group probe_group("options_probe");

// Which of the six levels of a probe record reach syslog, as priorities.
std::vector<int> priorities_reaching_syslog() {
  syslog_priorities.clear();
  set_level("options_probe", DEBUG);
  // The group stands at DEBUG, so all six records are formed and the syslog conditions alone
  // decide which priorities are caught.
  for (int level = ERROR; level <= DEBUG; ++level) ULOG(probe_group, level) << "probe";
  return syslog_priorities;
}

void apply(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "program");
  std::vector<const char*> argv;
  // The pointers borrow from arguments, so they are collected after the insert, which may move the
  // strings.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  po::variables_map values;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), add_options()), values);
  po::notify(values);
  apply_time_switches(values);
}

pt::ptree tree_of(const std::string& text) {
  std::istringstream in(text);
  pt::ptree tree;
  pt::read_info(in, tree);
  return tree;
}

class LoggerOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_syslog_sink(&catch_syslog);
    enable_syslog("test", -1);
    set_default_level(WARNING);
  }
  void TearDown() override {
    enable_syslog("test", -1);
    set_syslog_sink(nullptr);
  }
};

TEST_F(LoggerOptionsTest, GroupLevelsFromRepeatedOptions) {
  apply({"--logger.groups=opt_reactor=1", "--logger.groups=opt_async= 4trailing", "--logger.default=2"});
  EXPECT_EQ(get_level("opt_reactor"), 1);
  EXPECT_EQ(get_level("opt_async"), 4);
  EXPECT_EQ(get_default_level(), 2);
  // The item splits into an empty name and "3". The option's own default of 1 is applied first,
  // since notify goes through the values in name order and logger.default precedes logger.groups.
  apply({"--logger.groups==3"});
  EXPECT_EQ(get_default_level(), 3);
  // The default of logger.default applies on every start.
  apply({});
  EXPECT_EQ(get_default_level(), 1);
}

TEST_F(LoggerOptionsTest, MalformedItemsStopOptionProcessing) {
  const char* bad_items[] = {"opt_reactor", "opt_reactor=", "opt_reactor=x"};
  for (const char* item : bad_items) {
    try {
      apply({std::string("--logger.groups=") + item});
      FAIL() << item;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("error parsing option: ") + item);
    }
  }
  EXPECT_THROW(apply({"--logger.enable_syslog=svc:abc"}), std::invalid_argument);
}

TEST_F(LoggerOptionsTest, SyslogIdentityAndThreshold) {
  apply({"--logger.enable_syslog=svc"});
  // Without a level the threshold is 0, so ERROR alone passes, as priority 0 + 3.
  EXPECT_EQ(priorities_reaching_syslog(), std::vector<int>{3});
  apply({"--logger.enable_syslog=svc:4"});
  // Threshold 4 admits levels 0 to 4, which become 3 to 7; DEBUG stays out at any threshold.
  EXPECT_EQ(priorities_reaching_syslog(), (std::vector<int>{3, 4, 5, 6, 7}));
}

TEST_F(LoggerOptionsTest, ControlOptionOpensTheControlSocket) {
  Reactor::instance();
  TempDir dir;
  const std::string path = dir.file("ctl");
  apply({"--logger.control=" + path});
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  // The first listener still occupies the path, so a second one cannot be opened there.
  EXPECT_THROW(apply({"--logger.control=" + path}), std::runtime_error);
}

TEST_F(LoggerOptionsTest, ConfigurationSectionLevels) {
  configure(tree_of("logger { level { \"*\" 2\n opt_rtmphub 5 } }"));
  EXPECT_EQ(get_default_level(), 2);
  EXPECT_EQ(get_level("opt_rtmphub"), 5);
  EXPECT_EQ(get_level("opt_other_group"), 2);
  configure(tree_of("logger { level { default 4 } }"));
  EXPECT_EQ(get_default_level(), 4);
  // The command-line spellings work as well.
  configure(tree_of("logger { default 1\n groups opt_a=3\n groups opt_b=0 }"));
  EXPECT_EQ(get_default_level(), 1);
  EXPECT_EQ(get_level("opt_a"), 3);
  EXPECT_EQ(get_level("opt_b"), 0);
  EXPECT_THROW(configure(tree_of("logger { level { opt_x high } }")), pt::ptree_bad_data);
  // No section: nothing changes.
  configure(tree_of("other { default 5 }"));
  EXPECT_EQ(get_default_level(), 1);
}

TEST_F(LoggerOptionsTest, ConfigurationSectionSyslog) {
  struct Case {
    const char* section;
    std::vector<int> priorities;
  };
  // In order: a level without an identity turns nothing on; no level means 0; blanks around 2 are
  // allowed; 2x is no whole number and counts as 0; the short form splits at its colon.
  const Case cases[] = {
      {"logger { syslog_level 4 }", {}},
      {"logger { syslog svc }", {3}},
      {"logger { syslog svc\n syslog_level \" 2 \" }", {3, 4, 5}},
      {"logger { syslog svc\n syslog_level 2x }", {3}},
      {"logger { enable_syslog svc:1 }", {3, 4}},
  };
  for (const Case& c : cases) {
    // Clears the threshold left by the case before, which would otherwise show in a section that
    // sets none.
    enable_syslog("test", -1);
    configure(tree_of(c.section));
    EXPECT_EQ(priorities_reaching_syslog(), c.priorities) << c.section;
  }
}

TEST_F(LoggerOptionsTest, ConfigurationSectionFileAndTimeSwitches) {
  TempDir dir;
  struct Case {
    const char* readable;
    bool readable_expected;
  };
  // Matching is exact, so "Yes" and "True" are false although "yes" and "TRUE" are true.
  const Case cases[] = {{"on", false}, {"1", false}, {"Yes", false}, {"True", false}, {"yes", true}, {"TRUE", true}};
  int round = 0;
  for (const Case& c : cases) {
    // A new file per round, so the first line read belongs to this round's setting.
    const std::string file = dir.file("log" + std::to_string(round++));
    configure(tree_of(std::string("logger { filename ") + file + "\n readable_time " + c.readable + " }"));
    ULOG_WARNING(probe_group) << "marker";
    // The record is written by another thread; without the wait the file could still be empty.
    flush();
    const std::string text = testing::read_file(file);
    ASSERT_FALSE(text.empty()) << c.readable;
    // Readable times start with the year and a dash; epoch seconds do not.
    EXPECT_EQ(text.size() > 5 && text[5] == '-', c.readable_expected) << c.readable << ": " << text;
  }
  // Also returns the process-wide switch to epoch seconds for later tests.
  configure(tree_of("logger { readable_time no\n file " + dir.file("alias") + " }"));
  ULOG_WARNING(probe_group) << "marker";
  flush();
  EXPECT_FALSE(testing::read_file(dir.file("alias")).empty());
}

}  // namespace
}  // namespace utility::logger
