/*
 * Checks the size of the option table, a sample of its codes, and that lookups are case-sensitive
 * and fail for unlisted words.
 */
#include "hw/hw_option_codes.h"

#include <gtest/gtest.h>

namespace zq::vornik::lumora {
namespace {

TEST(HwOptionCodes, Table) {
  const auto& codes = hw_option_codes();
  // 8 rate-control words, 6 flags, 7 profiles, 17 levels and 10 target-usage words; a repeated
  // word would lower the count.
  EXPECT_EQ(codes.size(), 48u);
  // Combined profiles are sums: 578 = 66 + 512, 4196 = 100 + 4096 and 12388 = 100 + 4096 + 8192.
  const std::pair<const char*, int32_t> expected[] = {
      {"cbr", 1},           {"laicq", 11},           {"avc_set0", 256},          {"avc_set5", 8192},
      {"baseline", 66},     {"high", 100},           {"constrained_baseline", 578},
      {"constrained_high", 12388},                   {"progressive_high", 4196},
      {"avc1b", 9},         {"avc51", 51},           {"avc52", 52},              {"targetusage7", 7},
      {"quality", 1},       {"balanced", 4},         {"speed", 7},
  };
  for (const auto& [word, code] : expected) EXPECT_EQ(codes.at(word), code) << word;
  EXPECT_EQ(codes.count("CBR"), 0u);
  EXPECT_EQ(codes.count("avc53"), 0u);
}

}  // namespace
}  // namespace zq::vornik::lumora
