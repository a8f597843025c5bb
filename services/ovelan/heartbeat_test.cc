#include "heartbeat.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora::ovelan {
namespace {

size_t alive_records(const std::string& log) {
  size_t count = 0;
  for (const std::string& line : utility::testing::read_lines(log)) {
    if (line.find("[heartbeat] [DEBUG] alive") != std::string::npos) ++count;
  }
  return count;
}

TEST(Heartbeat, AliveOnlyWhenTheGroupIsAtDebug) {
  utility::testing::TempDir dir;
  std::string log = dir.file("engine.log");
  utility::logger::reopen(log.c_str());

  struct Case {
    int level;
    size_t records_after;
  } cases[] = {
      {utility::logger::VERBOSE, 0},
      {utility::logger::INFO, 0},
      {utility::logger::DEBUG, 1},
      {utility::logger::ERROR, 1},
      {utility::logger::DEBUG, 2},
  };
  for (const Case& c : cases) {
    utility::logger::set_level("heartbeat", c.level);
    heartbeat();
    utility::logger::flush();
    EXPECT_EQ(alive_records(log), c.records_after) << "level " << c.level;
  }
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
