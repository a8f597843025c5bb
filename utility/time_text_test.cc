/*
 * Checks both format_time overloads and now_string() under a fixed time zone, so that expected
 * texts do not depend on the machine.
 */
#include "utility/time_text.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <regex>

namespace utility {
namespace {

class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ; localtime_r is not required to look at it by itself.
    tzset();
  }
};

TEST_F(TimeTextTest, FormatsBrokenDownAndEpochTimes) {
  // 2024-03-05 14:07:09 UTC, a Tuesday.
  const time_t seconds = 1709647629;
  std::tm broken_down {};
  localtime_r(&seconds, &broken_down);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"%a, %d %b %Y %H:%M:%S %Z", "Tue, 05 Mar 2024 14:07:09 UTC"},
      {"%F %T", "2024-03-05 14:07:09"},
      {"%Y%m%dT%H%M%SZ", "20240305T140709Z"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(format_time(c.format, broken_down), c.text);
    EXPECT_EQ(format_time(c.format, seconds), c.text);
  }
}

TEST_F(TimeTextTest, LongResultsAreReturnedWhole) {
  std::tm broken_down {};
  // The lengths sit around the buffer sizes. With the terminator, 31 just fits the first 32 bytes,
  // 32 needs the next size of 48, and 47 just fills that. For 100 the buffer grows from 48 through
  // 72 to 108.
  for (size_t length : {31u, 32u, 47u, 100u, 1000u, 20000u}) {
    std::string format(length - 4, 'x');
    format += "%Y";  // 1900 + 0 is four characters
    std::string text = format_time(format.c_str(), broken_down);
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(text.substr(text.size() - 4), "1900");
  }
}

TEST_F(TimeTextTest, EmptyExpansionEndsWithEmptyText) {
  std::tm broken_down {};
  EXPECT_EQ(format_time("", broken_down), "");
  EXPECT_EQ(format_time("", time_t(0)), "");
}

TEST_F(TimeTextTest, NowHasMillisecondsAndIsCurrent) {
  time_t before = time(nullptr);
  std::string now = now_string();
  time_t after = time(nullptr);
  ASSERT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << now;
  std::string seconds_part = now.substr(0, 19);
  // The second may turn over between the calls, so a match with the time on either side is
  // accepted.
  EXPECT_TRUE(seconds_part == format_time("%F %T", before) || seconds_part == format_time("%F %T", after)) << now;
}

}  // namespace
}  // namespace utility
