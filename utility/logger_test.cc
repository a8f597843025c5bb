#include "utility/logger.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <regex>
#include <thread>
#include <vector>

#include "utility/logger_syslog.h"
#include "utility/testing/temp_dir.h"

extern char** environ;

namespace utility::logger {
namespace {

// A child started by FatalExitTest: it logs the way a fatal error path does
// and ends without unwinding, before any test runs.
const bool fatal_child_ran = [] {
  const char* path = getenv("LUMORA_LOGGER_FATAL_CHILD");
  if (path == nullptr) return false;
  static Group fatal_group("fatal_child");
  disable_time();
  reopen(path);
  ULOG_ERROR(fatal_group) << "cannot go on" << Key("code") << 42;
  flush();
  _exit(1);
}();

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disable_time();
    set_readable_time(false);
    set_timezone(false);
    log_path_ = dir_.file("test.log");
    reopen(log_path_.c_str());
  }
  void TearDown() override { enable_time(); }

  std::vector<std::string> lines() {
    flush();
    return utility::testing::read_lines(log_path_);
  }

  std::string prefix(const char* group, const char* level) {
    return "[" + std::to_string(getpid()) + "] [" + group + "] [" + level + "] ";
  }

  utility::testing::TempDir dir_;
  std::string log_path_;
};

TEST_F(LoggerTest, RecordHasPrefixMessageAndKeyFields) {
  static Group group("format_group");
  set_level("format_group", WARNING);
  ULOG_WARNING(group) << "writev" << Key("bytes") << 512 << Key("fd") << 7;
  ULOG_ERROR(group) << "second";
  EXPECT_THAT(lines(), ::testing::ElementsAre(prefix("format_group", "WARNING") + "writev bytes=512 fd=7",
                                              prefix("format_group", "ERROR") + "second"));
}

TEST_F(LoggerTest, EveryLevelPrintsItsName) {
  static Group group("level_names");
  set_level("level_names", 9);
  struct Case {
    int level;
    const char* name;
  } cases[] = {{0, "ERROR"}, {1, "WARNING"}, {2, "INFO"}, {3, "NOTICE"}, {4, "VERBOSE"}, {5, "DEBUG"}, {7, ""}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    ULOG(group, c.level) << "m";
    expected.push_back(prefix("level_names", c.name) + "m");
  }
  EXPECT_EQ(lines(), expected);
}

TEST_F(LoggerTest, GroupLevelFiltersRecordsWithoutFormingThem) {
  static Group group("filter_group");
  set_level("filter_group", INFO);
  int formed = 0;
  auto count = [&] { return ++formed; };
  ULOG_ERROR(group) << "error " << count();
  ULOG_INFO(group) << "info " << count();
  ULOG_NOTICE(group) << "notice " << count();
  ULOG_DEBUG(group) << "debug " << count();
  EXPECT_EQ(formed, 2);
  EXPECT_THAT(lines(), ::testing::ElementsAre(prefix("filter_group", "ERROR") + "error 1",
                                              prefix("filter_group", "INFO") + "info 2"));
  // A level change applies to the very next record.
  set_level("filter_group", DEBUG);
  ULOG_DEBUG(group) << "now";
  EXPECT_EQ(lines().back(), prefix("filter_group", "DEBUG") + "now");
}

TEST_F(LoggerTest, MacroIsOneStatementInsideCallersIfElse) {
  static Group group("statement_group");
  set_level("statement_group", WARNING);
  int else_taken = 0;
  for (int a : {0, 1}) {
    if (a)
      ULOG_ERROR(group) << "then " << a;
    else
      ++else_taken;
  }
  for (int a : {0, 1}) {
    if (a)
      ULOG_DEBUG(group) << "disabled";
    else
      ++else_taken;
  }
  EXPECT_EQ(else_taken, 2);
  EXPECT_THAT(lines(), ::testing::ElementsAre(prefix("statement_group", "ERROR") + "then 1"));
}

TEST(LoggerLevelsTest, NamedLevelsAndDefaultFollowing) {
  set_default_level(WARNING);
  set_level("named_before_group", VERBOSE);
  Group follower("default_follower");
  Group named("named_before_group");
  Group same_name("default_follower");
  EXPECT_EQ(named.current_level(), VERBOSE);
  EXPECT_EQ(follower.current_level(), WARNING);
  EXPECT_EQ(follower.level, same_name.level);

  set_default_level(NOTICE);
  EXPECT_EQ(named.current_level(), VERBOSE);
  EXPECT_EQ(follower.current_level(), NOTICE);
  Group registered_later("registered_after_default");
  EXPECT_EQ(registered_later.current_level(), NOTICE);
  EXPECT_EQ(get_level("no_such_group_anywhere"), NOTICE);
  EXPECT_EQ(get_level("named_before_group"), VERBOSE);

  set_level("", ERROR);  // an empty name means the default
  EXPECT_EQ(get_default_level(), ERROR);
  EXPECT_EQ(follower.current_level(), ERROR);

  set_level("default_follower", DEBUG);
  set_default_level(WARNING);
  EXPECT_EQ(same_name.current_level(), DEBUG);

  auto levels = list_levels();
  EXPECT_THAT(levels, ::testing::Contains(std::pair<std::string, int>("named_before_group", VERBOSE)));
  EXPECT_THAT(levels, ::testing::Contains(std::pair<std::string, int>("registered_after_default", WARNING)));
}

class TextScope : public Scope {
 public:
  explicit TextScope(std::string text) : text_(std::move(text)) {}
  void print(std::ostream& out) const override { out << text_; }

 private:
  std::string text_;
};

TEST_F(LoggerTest, ScopesPrintOldestFirstOnTheirOwnThreadOnly) {
  static Group group("scope_group");
  set_level("scope_group", INFO);
  {
    TextScope outer("{outer}");
    {
      TextScope inner("thread[inner]");
      ULOG_INFO(group) << "both";
      std::thread other([] { ULOG_INFO(group) << "other thread"; });
      other.join();
    }
    ULOG_INFO(group) << "outer only";
  }
  ULOG_INFO(group) << "none";
  EXPECT_THAT(lines(), ::testing::ElementsAre(prefix("scope_group", "INFO") + "{outer} thread[inner] both",
                                              prefix("scope_group", "INFO") + "other thread",
                                              prefix("scope_group", "INFO") + "{outer} outer only",
                                              prefix("scope_group", "INFO") + "none"));
}

TEST_F(LoggerTest, EpochSecondsTimeByDefault) {
  static Group group("time_group");
  set_level("time_group", INFO);
  enable_time();
  time_t before = time(nullptr);
  ULOG_INFO(group) << "x";
  time_t after = time(nullptr);
  std::string line = lines().at(0);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(\[(\d+)\] (.*))"))) << line;
  long stamp = std::stol(match[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(match[2].str(), prefix("time_group", "INFO") + "x");
}

TEST_F(LoggerTest, ReadableLocalTimeWithAndWithoutZone) {
  static Group group("readable_group");
  set_level("readable_group", INFO);
  setenv("TZ", "<+0530>-5:30", 1);
  tzset();
  enable_time();
  set_readable_time(true);
  time_t before = time(nullptr);
  ULOG_INFO(group) << "no zone";
  set_timezone(true);
  ULOG_INFO(group) << "zone";
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);

  std::regex form(R"(\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})([^\]]*)\] (.*))");
  std::smatch plain, zoned;
  ASSERT_TRUE(std::regex_match(got[0], plain, form)) << got[0];
  ASSERT_TRUE(std::regex_match(got[1], zoned, form)) << got[1];
  EXPECT_EQ(plain[8].str(), "");
  EXPECT_EQ(zoned[8].str(), "+0530");
  EXPECT_EQ(zoned[9].str(), prefix("readable_group", "INFO") + "zone");

  tm local {};
  localtime_r(&before, &local);
  EXPECT_EQ(std::stoi(plain[1]), local.tm_year + 1900);
  EXPECT_EQ(std::stoi(plain[2]), local.tm_mon + 1);
  // The hour shows the zone is applied (UTC would differ by 5 or 6 hours).
  tm utc {};
  gmtime_r(&before, &utc);
  int minutes_of_day = std::stoi(plain[4]) * 60 + std::stoi(plain[5]);
  int utc_minutes = utc.tm_hour * 60 + utc.tm_min;
  int offset = ((minutes_of_day - utc_minutes) % 1440 + 1440) % 1440;
  EXPECT_TRUE(offset == 330 || offset == 331) << offset;
  set_readable_time(false);
  set_timezone(false);
}

TEST_F(LoggerTest, RecordsFromManyThreadsAreAllWrittenWhole) {
  static Group group("many_threads");
  set_level("many_threads", INFO);
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRecords; ++i) ULOG_INFO(group) << "t" << t << Key("i") << i;
    });
  }
  for (auto& thread : threads) thread.join();
  auto got = lines();
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kRecords));
  std::vector<int> next(kThreads, 0);
  std::regex form("\\" + prefix("many_threads", "INFO").substr(0, 1) + R"(\d+\] \[many_threads\] \[INFO\] t(\d) i=(\d+))");
  for (const auto& line : got) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    int t = std::stoi(match[1]);
    EXPECT_EQ(std::stoi(match[2]), next[t]++) << "records of one thread keep their order";
  }
}

TEST_F(LoggerTest, UnopenableLogFileKeepsThePreviousOne) {
  static Group group("reopen_group");
  set_level("reopen_group", INFO);
  ULOG_INFO(group) << "before";
  flush();  // the writer has opened the first file by now

  // The complaint goes to standard error; catch it in a file.
  std::string stderr_path = dir_.file("stderr");
  fflush(stderr);
  int saved = dup(2);
  int capture = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(capture, 2);
  close(capture);
  std::string bad = dir_.file("missing-dir/x.log");
  reopen(bad.c_str());
  ULOG_INFO(group) << "after";
  flush();
  dup2(saved, 2);
  close(saved);

  EXPECT_THAT(lines(), ::testing::ElementsAre(prefix("reopen_group", "INFO") + "before",
                                              prefix("reopen_group", "INFO") + "after"));
  EXPECT_EQ(utility::testing::read_file(stderr_path),
            "reopening log file " + bad + ": error=2(No such file or directory)\n");
}

std::vector<std::pair<int, std::string>>* syslog_seen = nullptr;

void catch_syslog(int priority, const std::string& line) { syslog_seen->emplace_back(priority, line); }

TEST(LoggerSyslogTest, ThresholdDecidesWhatGoesAndDebugNeverDoes) {
  static Group group("syslog_group");
  set_level("syslog_group", DEBUG);
  disable_time();
  std::vector<std::pair<int, std::string>> seen;
  syslog_seen = &seen;
  SyslogSink previous = set_syslog_sink(catch_syslog);
  auto one_of_each = [&] {
    seen.clear();
    for (int level = ERROR; level <= DEBUG; ++level) ULOG(group, level) << "m" << level;
    std::vector<int> priorities;
    for (const auto& [priority, line] : seen) priorities.push_back(priority);
    return priorities;
  };

  EXPECT_THAT(one_of_each(), ::testing::IsEmpty()) << "nothing before syslog is enabled";
  enable_syslog("lumora-test", 5);
  EXPECT_THAT(one_of_each(), ::testing::ElementsAre(3, 4, 5, 6, 7));
  EXPECT_EQ(seen.at(2).second, "[" + std::to_string(getpid()) + "] [syslog_group] [INFO] m2\n");
  enable_syslog("lumora-test", 0);
  EXPECT_THAT(one_of_each(), ::testing::ElementsAre(3));
  enable_syslog("lumora-test", 2);
  EXPECT_THAT(one_of_each(), ::testing::ElementsAre(3, 4, 5));
  enable_syslog("lumora-test", -1);
  set_syslog_sink(previous);
  syslog_seen = nullptr;
  enable_time();
}

TEST(FatalExitTest, FlushBeforeExitKeepsTheLastRecord) {
  utility::testing::TempDir dir;
  std::string log = dir.file("fatal.log");
  std::string variable = "LUMORA_LOGGER_FATAL_CHILD=" + log;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(variable.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(utility::testing::read_file(log),
            "[" + std::to_string(child) + "] [fatal_child] [ERROR] cannot go on code=42\n");
}

}  // namespace
}  // namespace utility::logger
