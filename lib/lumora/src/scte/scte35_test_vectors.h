/*
 * Supplies SCTE-35 test input in two ways: a constant table of complete sections, and helpers that
 * build bytes from hex text. from_hex is the base of both uses, since it can turn the table's hex
 * into bytes and also parses the fragments that make_section wraps with a header, lengths and a
 * CRC. Bad hex throws std::invalid_argument, so a typing error in a test shows up at once.
 */
#pragma once

// Published splice_info_sections shared by the tests and the benchmark: the
// samples of the SCTE-35 standard's examples clause and two sections seen
// in public HLS playlists. Each is given as base64 and as upper-case hex.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scte/splice_crc32.h"

namespace zq::vornik::lumora::test_vectors {

// base64 and hex spell the same bytes, so either can serve as input and the other as the expected
// result. The pointers refer to string literals and own nothing.
struct PublishedSection {
  const char* name;
  const char* base64;
  const char* hex;
};

// The array size has to follow the number of rows: too many rows do not compile, while too few
// leave entries with null pointers at the end. Adjacent literals within a row join into one
// string, so a long value can be split anywhere.
inline constexpr std::array<PublishedSection, 10> kPublishedSections{{
    {"time_signal_placement_opportunity_start",
     "/DA0AAAAAAAA///wBQb+cr0AUAAeAhxDVUVJSAAAjn/PAAGlmbAICAAAAAAsoKGKNAIAmsnRfg==",
     "FC3034000000000000FFFFF00506FE72BD0050001E021C435545494800008E7FCF0001A599B00808000000002CA0A1"
     "8A3402009AC9D17E"},
    {"splice_insert_with_avail",
     "/DAvAAAAAAAA///wFAVIAACPf+/+c2nALv4AUsz1AAAAAAAKAAhDVUVJAAABNWLbowo=",
     "FC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052CCF500000000000A0008435545490000013562"
     "DBA30A"},
    {"time_signal_placement_opportunity_end",
     "/DAvAAAAAAAA///wBQb+dGKQoAAZAhdDVUVJSAAAjn+fCAgAAAAALKChijUCAKnMZ1g=",
     "FC302F000000000000FFFFF00506FE746290A000190217435545494800008E7F9F0808000000002CA0A18A350200A9"
     "CC6758"},
    {"time_signal_program_start_end",
     "/DBIAAAAAAAA///wBQb+ek2ItgAyAhdDVUVJSAAAGH+fCAgAAAAALMvDRBEAAAIXQ1VFSUgAABl/nwgIAAAAACyk26AQAACZcuND",
     "FC3048000000000000FFFFF00506FE7A4D88B60032021743554549480000187F9F0808000000002CCBC34411000002"
     "1743554549480000197F9F0808000000002CA4DBA01000009972E343"},
    {"time_signal_program_overlap_start",
     "/DAvAAAAAAAA///wBQb+rr//ZAAZAhdDVUVJSAAACH+fCAgAAAAALKVs9RcAAJUdsKg=",
     "FC302F000000000000FFFFF00506FEAEBFFF640019021743554549480000087F9F0808000000002CA56CF517000095"
     "1DB0A8"},
    {"time_signal_blackout_override_program_end",
     "/DBIAAAAAAAA///wBQb+ky44CwAyAhdDVUVJSAAACn+fCAgAAAAALKCh4xgAAAIXQ1VFSUgAAAl/nwgIAAAAACygoYoRAAC0IX6w",
     "FC3048000000000000FFFFF00506FE932E380B00320217435545494800000A7F9F0808000000002CA0A1E318000002"
     "1743554549480000097F9F0808000000002CA0A18A110000B4217EB0"},
    {"time_signal_program_end",
     "/DAvAAAAAAAA///wBQb+rvF8TAAZAhdDVUVJSAAAB3+fCAgAAAAALKVslxEAAMSHai4=",
     "FC302F000000000000FFFFF00506FEAEF17C4C0019021743554549480000077F9F0808000000002CA56C97110000C4"
     "876A2E"},
    {"time_signal_three_descriptors",
     "/DBhAAAAAAAA///wBQb+qM1E7QBLAhdDVUVJSAAArX+fCAgAAAAALLLXnTUCAAIXQ1VFSUgAACZ/nwgIAAAAACyy150RAA"
     "ACF0NVRUlIAAAnf58ICAAAAAAsstezEAAAihiGnw==",
     "FC3061000000000000FFFFF00506FEA8CD44ED004B021743554549480000AD7F9F0808000000002CB2D79D35020002"
     "1743554549480000267F9F0808000000002CB2D79D110000021743554549480000277F9F0808000000002CB2D7B310"
     "00008A18869F"},
    {"splice_insert_45_seconds", "/DAlAAAAAAAAAP/wFAVDE1agf+//yBysA/4APcxQAAAAAAAAXhEvvQ==",
     "FC302500000000000000FFF01405431356A07FEFFFC81CAC03FE003DCC500000000000005E112FBD"},
    {"time_signal_provider_po_start",
     "/DA0AAAAAAAAAAAABQb+ADAQ6QAeAhxDVUVJQAAAO3/PAAEUrEoICAAAAAAg+2UBNAAANvrtoQ==",
     "FC30340000000000000000000506FE003010E9001E021C435545494000003B7FCF000114AC4A080800000000"
     "20FB650134000036FAEDA1"},
}};

// Hex digits to bytes; spaces are skipped so tables can group fields.
inline std::vector<uint8_t> from_hex(std::string_view text) {
  // Accepts both letter cases; any character other than a digit or the space skipped in the loop
  // throws.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  std::vector<uint8_t> bytes;
  // Holds the first digit of a byte until the second arrives. -1 marks that none is waiting, since
  // 0 is a valid digit.
  int high = -1;
  for (char c : text) {
    // Skipping leaves a waiting digit untouched, so a space may even fall inside a byte.
    if (c == ' ') continue;
    int value = nibble(c);
    if (high < 0) {
      high = value;
    } else {
      // The shift binds tighter than the or: "1F" gives 1 << 4 | 15 = 0x1F.
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// A whole section around a command and a descriptor loop given in hex:
// the header of the published samples (tier 0xFFF, cw_index 0xFF), true
// lengths and a correct CRC_32.
inline std::vector<uint8_t> make_section(uint8_t command_type, std::string_view command_hex,
                                         std::string_view descriptors_hex) {
  std::vector<uint8_t> command = from_hex(command_hex);
  std::vector<uint8_t> descriptors = from_hex(descriptors_hex);
  // Counts what follows the length field: 11 bytes up to and including the command type, the
  // command, 2 bytes of descriptor loop length, the descriptors and 4 bytes of CRC. A 5-byte
  // command with 30 descriptor bytes gives 11 + 5 + 2 + 30 + 4 = 52, the 0x34 in the first
  // published sample.
  std::size_t section_length = 11 + command.size() + 2 + descriptors.size() + 4;
  // Both lengths have 12 bits, with the upper four sharing a byte with fixed bits, so a section
  // length above 4095 cannot be represented.
  std::vector<uint8_t> out{0xFC,
                           static_cast<uint8_t>(0x30 | section_length >> 8),
                           static_cast<uint8_t>(section_length),
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                           static_cast<uint8_t>(0xF0 | command.size() >> 8),
                           static_cast<uint8_t>(command.size()),
                           command_type};
  out.insert(out.end(), command.begin(), command.end());
  out.push_back(static_cast<uint8_t>(descriptors.size() >> 8));
  out.push_back(static_cast<uint8_t>(descriptors.size()));
  out.insert(out.end(), descriptors.begin(), descriptors.end());
  // Taken before the CRC bytes are added, over everything from the 0xFC on.
  uint32_t crc = splice_crc32(out, 0, out.size());
  // Most significant byte first. shift is signed so that the loop can end at -8.
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(crc >> shift));
  }
  return out;
}

}  // namespace zq::vornik::lumora::test_vectors
