/*
 * Checks the SCTE-35 name lookups together with three small helpers: break duration printing, the
 * section CRC and base64 encoding. The cases concentrate on boundaries, such as codes next to
 * named ones, empty or oversized ranges and stream flags set beforehand.
 */
#include "scte/scte35_names.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "scte/openssl_base64.h"
#include "scte/splice_crc32.h"
#include "scte/splice_time.h"

namespace zq::vornik::lumora {
namespace {

// 256 and 0xFFFFFFFF have the low bytes 0 and 255, which are both named; they would get those
// names if the type were cut to 8 bits.
TEST(Scte35NamesTest, CommandTypeNames) {
  const std::vector<std::pair<unsigned int, std::string>> cases = {
      {0, "Splice Null"},   {4, "Splice Schedule"},          {5, "Splice Insert"},
      {6, "Time Signal"},   {7, "Bandwidth Reservation"},    {255, "Private Command"},
      {1, ""},              {8, ""},                         {256, ""},
      {0xFFFFFFFFu, ""},
  };
  for (const auto& [type, name] : cases) {
    EXPECT_EQ(splice_command_type_name(type), name) << type;
  }
}

TEST(Scte35NamesTest, DescriptorAndSegmentationTypeNames) {
  EXPECT_EQ(splice_descriptor_name(0), "Avail descriptor");
  EXPECT_EQ(splice_descriptor_name(1), "DTMF descriptor");
  EXPECT_EQ(splice_descriptor_name(2), "Segmentation descriptor");
  EXPECT_EQ(splice_descriptor_name(3), "Time descriptor");
  EXPECT_EQ(splice_descriptor_name(4), "Audio descriptor");
  EXPECT_EQ(splice_descriptor_name(5), "Unknown descriptor");
  EXPECT_EQ(splice_descriptor_name(0xFF), "Unknown descriptor");

  const std::vector<std::pair<uint8_t, std::string>> segmentation = {
      {0x00, "Not Indicated"},
      {0x19, "Program Start - In Progress"},
      {0x22, "Break Start"},
      {0x34, "Provider Placement Opportunity Start"},
      {0x3B, "Distributor Overlay Placement Opportunity End"},
      {0x51, "Network End"},
      {0x02, "Unknown"},
      {0x28, "Unknown"},
      {0x52, "Unknown"},
  };
  for (const auto& [id, name] : segmentation) {
    // Converted to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(segmentation_type_name(id), name) << int(id);
  }
}

// The duration counts 90 kHz ticks: 2700000 / 90000 = 30 seconds.
TEST(Scte35NamesTest, BreakDurationPrintsFlagHexAndSeconds) {
  std::ostringstream out;
  print_break_duration(out, BreakDuration{1, 2700000});
  EXPECT_EQ(out.str(), "Auto Return = 1\nBreak Duration = 0x2932e0, 30 sec\n");
  out << 255;
  EXPECT_EQ(out.str().substr(out.str().size() - 2), "ff") << "the stream stays in hexadecimal";

  std::ostringstream alpha;
  alpha << std::boolalpha << std::fixed;
  // 5426421 / 90000 is about 60.29357. Printing 60.2936, six significant digits, shows that the
  // fixed format set on the stream does not apply to the seconds, while boolalpha does apply to
  // the flag.
  print_break_duration(alpha, BreakDuration{0, 5426421});
  EXPECT_EQ(alpha.str(), "Auto Return = false\nBreak Duration = 0x52ccf5, 60.2936 sec\n");
}

TEST(Scte35NamesTest, Crc32IsTheMpeg2Variant) {
  const std::string check = "123456789";
  std::vector<uint8_t> bytes(check.begin(), check.end());
  EXPECT_EQ(splice_crc32(bytes, 0, bytes.size()), 0x0376E6E7u);
  // An empty range leaves the initial value 0xFFFFFFFF, and a start beyond the end, as in the next
  // check, counts as empty too.
  EXPECT_EQ(splice_crc32(bytes, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(splice_crc32(bytes, 5, 2), 0xFFFFFFFFu);
  EXPECT_EQ(splice_crc32(bytes, 0, 1000), 0x0376E6E7u) << "the end is cut to the buffer";
  std::vector<uint8_t> tail(bytes.begin() + 3, bytes.end());
  // Bytes before the start must not influence the result.
  EXPECT_EQ(splice_crc32(bytes, 3, bytes.size()), splice_crc32(tail, 0, tail.size()));
}

TEST(Scte35NamesTest, OpensslBase64MatchesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(openssl_base64(reinterpret_cast<const uint8_t*>(plain.data()),
                             static_cast<uint32_t>(plain.size())),
              encoded);
  }
  // Long input stays on one line.
  std::vector<uint8_t> long_input(300, 0xFB);
  // 300 bytes are 100 groups of three, hence 400 characters without padding. Three 0xFB bytes
  // split into the 6-bit values 62, 63, 47 and 59, which gives "+/v7" and covers both
  // non-alphanumeric symbols.
  std::string text = openssl_base64(long_input.data(), static_cast<uint32_t>(long_input.size()));
  EXPECT_EQ(text.size(), 400u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(0, 8), "+/v7+/v7");
}

}  // namespace
}  // namespace zq::vornik::lumora
