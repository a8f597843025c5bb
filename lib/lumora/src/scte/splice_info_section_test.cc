/*
 * Checks decoding, encoding and the setters of SpliceInfoSection against published samples and
 * hand-made sections. A typical case turns hex into bytes, decodes them, compares fields or error
 * text, then encodes and compares the bytes. Sections from make_section cover single shapes of
 * command and descriptor, while raw hex serves where the section as a whole is broken. Several
 * cases pin down state: which calls re-encode, which length fields are written as stored, and what
 * stays unchanged when encode throws.
 */
#include "scte/splice_info_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "scte/scte35_test_vectors.h"
#include "scte/splice_crc32.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using test_vectors::from_hex;
using test_vectors::kPublishedSections;
using test_vectors::make_section;

// Error texts are compared word for word. The two differ, so a test can tell whether the section's
// reader or a descriptor's reader ran out of bytes.
constexpr const char* kTruncated = "Splice info section is truncated";
constexpr const char* kDescriptorTruncated = "Splice descriptor runs past the end of the section";

SpliceInfoSection section_of(const std::vector<uint8_t>& bytes) {
  return SpliceInfoSection(bytes.data(), bytes.size());
}

SpliceInfoSection decoded(const std::vector<uint8_t>& bytes) {
  SpliceInfoSection section = section_of(bytes);
  auto error = section.decode();
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the
  // section comes back even after a failure. The message, and with it *error, is evaluated only on
  // failure.
  EXPECT_FALSE(error) << *error;
  return section;
}

// Goes through unsigned char because tolower is undefined for negative char values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Throws std::bad_variant_access for another body kind, which fails the test. The reference points
// into the descriptor, so the section has to outlive it.
const SegmentationDescriptor& segmentation_of(const SpliceDescriptor& descriptor) {
  return std::get<SegmentationDescriptor>(descriptor.body);
}

// Runs each published sample through decode and encode and asks for the same bytes, CRC, base64
// and hex.
TEST(SpliceInfoSectionTest, PublishedSectionsDecodeAndEncodeBackBitExactly) {
  for (const auto& vector : kPublishedSections) {
    SCOPED_TRACE(vector.name);
    std::vector<uint8_t> original = from_hex(vector.hex);
    SpliceInfoSection section = decoded(original);
    EXPECT_TRUE(section.auto_encode);
    EXPECT_EQ(section.position, original.size());
    EXPECT_EQ(section.table_id, 0xFC);
    // section_length leaves out the table id and the two bytes that hold the length itself.
    EXPECT_EQ(section.section_length, original.size() - 3);
    EXPECT_TRUE(section.crc_32_matches());
    uint32_t stored_crc = static_cast<uint32_t>(original[original.size() - 4]) << 24 |
                          original[original.size() - 3] << 16 |
                          original[original.size() - 2] << 8 | original[original.size() - 1];
    EXPECT_EQ(section.CRC_32, stored_crc);

    section.encode();
    EXPECT_EQ(section.bytes, original);
    EXPECT_EQ(section.CRC_32, stored_crc);
    EXPECT_EQ(section.to_base64(), vector.base64);
    EXPECT_EQ(section.to_hex(true), vector.hex);
    EXPECT_EQ(section.to_hex(false), lower(vector.hex));
  }
}

TEST(SpliceInfoSectionTest, TimeSignalWithPlacementOpportunityStartFields) {
  SpliceInfoSection section = decoded(from_hex(kPublishedSections[0].hex));
  EXPECT_EQ(section.section_syntax_indicator, 0);
  EXPECT_EQ(section.private_indicator, 0);
  EXPECT_EQ(section.protocol_version, 0);
  EXPECT_EQ(section.encrypted_packet, 0);
  EXPECT_EQ(section.pts_adjustment, 0u);
  EXPECT_EQ(section.cw_index, 0xFF);
  EXPECT_EQ(section.tier, 0xFFF);
  EXPECT_EQ(section.splice_command_length, 5);
  EXPECT_EQ(section.splice_command_type, 6);
  EXPECT_EQ(section.time_signal.time_specified_flag, 1);
  EXPECT_EQ(section.time_signal.pts_time, 1924989008u);
  EXPECT_EQ(section.descriptor_loop_length, 30);
  ASSERT_EQ(section.descriptors.size(), 1u);

  const SpliceDescriptor& descriptor = section.descriptors[0];
  EXPECT_EQ(descriptor.splice_descriptor_tag, 2);
  EXPECT_EQ(descriptor.descriptor_length, 28);
  EXPECT_EQ(descriptor.identifier, 0x43554549u);  // "CUEI"
  const SegmentationDescriptor& segmentation = segmentation_of(descriptor);
  EXPECT_EQ(segmentation.segmentation_event_id, 0x4800008Eu);
  EXPECT_EQ(segmentation.segmentation_event_cancel_indicator, 0);
  EXPECT_EQ(segmentation.program_segmentation_flag, 1);
  EXPECT_EQ(segmentation.segmentation_duration_flag, 1);
  EXPECT_EQ(segmentation.delivery_not_restricted_flag, 0);
  EXPECT_EQ(segmentation.web_delivery_allowed_flag, 0);
  EXPECT_EQ(segmentation.no_regional_blackout_flag, 1);
  EXPECT_EQ(segmentation.archive_allowed_flag, 1);
  EXPECT_EQ(segmentation.device_restrictions, 3);
  EXPECT_EQ(segmentation.segmentation_duration, 27630000u);  // 307 s
  EXPECT_EQ(segmentation.segmentation_upid_type, 0x08);
  EXPECT_EQ(segmentation.segmentation_upid_length, 8);
  EXPECT_EQ(segmentation.segmentation_upid, from_hex("000000002CA0A18A"));
  EXPECT_EQ(segmentation.segmentation_type_id, 0x34);
  EXPECT_EQ(segmentation.segment_num, 2);
  EXPECT_EQ(segmentation.segments_expected, 0);
  // This sample predates the sub-segment fields: the descriptor ends
  // after segments_expected and the CRC follows.
  EXPECT_FALSE(segmentation.sub_segments_present);
  EXPECT_EQ(section.CRC_32, 0x9AC9D17Eu);
}

TEST(SpliceInfoSectionTest, SpliceInsertWithAvailFields) {
  SpliceInfoSection section = decoded(from_hex(kPublishedSections[1].hex));
  EXPECT_EQ(section.splice_command_type, 5);
  // Event id 4, cancel byte 1, flags 1, splice_time 5, break_duration 5, program id 2 and the two
  // avail bytes make 20.
  EXPECT_EQ(section.splice_command_length, 20);
  const SpliceInsert& insert = section.splice_insert;
  EXPECT_EQ(insert.splice_event_id, 0x4800008Fu);
  EXPECT_EQ(insert.splice_event_cancel_indicator, 0);
  EXPECT_EQ(insert.out_of_network_indicator, 1);
  EXPECT_EQ(insert.program_splice_flag, 1);
  EXPECT_EQ(insert.duration_flag, 1);
  EXPECT_EQ(insert.splice_immediate_flag, 0);
  EXPECT_EQ(insert.splice_time.time_specified_flag, 1);
  EXPECT_EQ(insert.splice_time.pts_time, 1936310318u);
  EXPECT_EQ(insert.break_duration.auto_return, 1);
  EXPECT_EQ(insert.break_duration.duration, 5426421u);
  EXPECT_EQ(insert.unique_program_id, 0);
  EXPECT_EQ(insert.avail_num, 0);
  EXPECT_EQ(insert.avails_expected, 0);
  EXPECT_EQ(section.descriptor_loop_length, 10);
  ASSERT_EQ(section.descriptors.size(), 1u);
  EXPECT_EQ(section.descriptors[0].splice_descriptor_tag, 0);
  EXPECT_EQ(section.descriptors[0].descriptor_length, 8);
  EXPECT_EQ(std::get<AvailDescriptor>(section.descriptors[0].body).provider_avail_id, 309u);
}

// Rebuilds the second published sample from an empty section through setters and expects identical
// base64. Whatever is not set here comes from the field defaults and from the ones that encode
// puts into reserved bits.
TEST(SpliceInfoSectionTest, SectionBuiltFromSettersMatchesPublishedSpliceInsert) {
  SpliceInfoSection section(nullptr, 0);
  EXPECT_TRUE(section.bytes.empty());
  section.set_cw_index(0xFF);
  section.set_tier(0xFFF);
  // Has to be given, like the loop length of 10 further down: encode writes both as stored.
  section.set_splice_command_length(20);
  // Must come before set_pts_time and set_break_duration, which throw while the type is still 0.
  section.set_splice_command_type(5);
  section.splice_insert.set_splice_event_id(0x4800008F);
  section.splice_insert.set_out_of_network_indicator(1);
  section.splice_insert.set_program_splice_flag(1);
  section.splice_insert.set_duration_flag(1);
  section.set_time_specified_flag(1);
  section.set_pts_time(1936310318);
  EXPECT_TRUE(section.bytes.empty()) << "a section that was never decoded waits for encode";
  section.set_auto_return(1);
  section.set_break_duration(5426421);
  section.set_descriptor_loop_length(10);
  SpliceDescriptor avail;
  avail.set_splice_descriptor_tag(0);
  avail.set_descriptor_length(8);
  avail.set_identifier(0x43554549);
  avail.set_avail(309);
  section.add_descriptor(avail);

  section.encode();
  EXPECT_EQ(section.to_base64(), kPublishedSections[1].base64);
  // 14 header bytes, 20 of command, 2 of loop length, 10 of descriptor and 4 of CRC are 50; less
  // the first 3, that gives 47.
  EXPECT_EQ(section.section_length, 47);
  EXPECT_EQ(section.CRC_32, 0x62DBA30Au);
}

TEST(SpliceInfoSectionTest, SpliceInsertCarriesBit32OfItsTimes) {
  SpliceInfoSection section = decoded(from_hex(kPublishedSections[8].hex));
  EXPECT_EQ(section.cw_index, 0);
  EXPECT_EQ(section.splice_insert.splice_event_id, 0x431356A0u);
  // Larger than 4294967295, so the value is right only if the 33rd bit is read from the byte ahead
  // of the low 32 bits.
  EXPECT_EQ(section.splice_insert.splice_time.pts_time, 7652289539u);
  EXPECT_EQ(section.splice_insert.break_duration.auto_return, 1);
  EXPECT_EQ(section.splice_insert.break_duration.duration, 4050000u);  // 45 s
  EXPECT_TRUE(section.descriptors.empty());
}

TEST(SpliceInfoSectionTest, DescriptorLoopKeepsWireOrder) {
  SpliceInfoSection section = decoded(from_hex(kPublishedSections[7].hex));
  ASSERT_EQ(section.descriptors.size(), 3u);
  // Event ids are listed as they stand in the sample. They are not in ascending order, so sorting
  // the descriptors would be noticed.
  const uint32_t events[] = {0x480000AD, 0x48000026, 0x48000027};
  const uint8_t types[] = {0x35, 0x11, 0x10};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segmentation_of(section.descriptors[i]).segmentation_event_id, events[i]);
    EXPECT_EQ(segmentation_of(section.descriptors[i]).segmentation_type_id, types[i]);
  }
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string error;
};

// The cases fail at different depths, from an empty buffer to the characters inside a descriptor.
// Length bytes 3F FE hold 0xFFE, or 4094, in their low 12 bits; the count C8 promises 200
// components where one follows; DTMF count byte E0 promises 7 characters where two follow.
TEST(SpliceInfoSectionTest, MalformedSectionsAreRefusedWithTheirText) {
  const std::vector<MalformedCase> cases = {
      {"empty", {}, kTruncated},
      {"wrong table id", from_hex("FB302F000000000000FFFFF0140548"), "Wrong splice info section"},
      {"length above 4093", from_hex("FC3FFE000000000000FFFFF00506FE00000000000000000000"),
       "Section length must be less then 4093"},
      {"splice_schedule", make_section(4, "00", ""),
       "Command type \"Splice Schedule\" is not yet supported"},
      {"type without a name", make_section(1, "", ""), "Command type \"\" is not yet supported"},
      {"bandwidth_reservation", make_section(7, "", ""),
       "Command type \"Bandwidth Reservation\" is not yet supported"},
      {"private_command", make_section(255, "43554549", ""),
       "Command type \"Private Command\" is not yet supported"},
      {"header cut short", from_hex("FC302F000000000000FFFF"), kTruncated},
      {"splice_insert cut in its break_duration",
       from_hex("FC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052"), kTruncated},
      {"component count beyond the end", from_hex("FC302F000000000000FFFFF01405000000017F8FC8"
                                                  "01FE00000000"),
       kTruncated},
      {"no CRC", from_hex("FC3011000000000000FFFFF00506FE000000000000"), kTruncated},
      {"descriptor loop beyond the end", from_hex("FC3020000000000000FFFFF00506FE0000000000100008"
                                                  "43554549"),
       kDescriptorTruncated},
      {"UPID longer than the section", make_section(6, "7F", "020F43554549000000017F9F09FF0102"),
       kDescriptorTruncated},
      {"DTMF characters beyond the end", from_hex("FC3020000000000000FFFFF00506FE00000000000A010843"
                                                  "55454900E03132"),
       kDescriptorTruncated},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SpliceInfoSection section = section_of(test.bytes);
    auto error = section.decode();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, test.error);
    // A failed decode must not switch on the re-encoding in set_pts_time, and the cursor must not
    // pass the end of the buffer.
    EXPECT_FALSE(section.auto_encode);
    EXPECT_LE(section.position, test.bytes.size());
  }
}

// Cuts each sample at all lengths from 0 to one byte short. The length field still holds the full
// size, so it is the reader running out of bytes that has to stop decoding.
TEST(SpliceInfoSectionTest, EveryPrefixOfAPublishedSectionIsRefused) {
  for (const auto& vector : kPublishedSections) {
    SCOPED_TRACE(vector.name);
    std::vector<uint8_t> whole = from_hex(vector.hex);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      SpliceInfoSection section(whole.data(), size);
      auto error = section.decode();
      ASSERT_TRUE(error) << "prefix of " << size << " bytes decoded";
      EXPECT_TRUE(*error == kTruncated || *error == kDescriptorTruncated) << *error;
      EXPECT_FALSE(section.auto_encode);
    }
  }
}

TEST(SpliceInfoSectionTest, SectionLengthLimitIsInclusive) {
  std::vector<uint8_t> bytes = make_section(6, "7F", "");
  // Only the length field changes: the buffer stays short and its CRC goes stale. decode accepts
  // both, since it checks the length against the limit alone and stores the CRC without comparing
  // it.
  bytes[1] = 0x3F;
  bytes[2] = 0xFD;  // 4093
  EXPECT_FALSE(section_of(bytes).decode());
  bytes[2] = 0xFE;  // 4094
  EXPECT_EQ(section_of(bytes).decode(), "Section length must be less then 4093");
}

TEST(SpliceInfoSectionTest, UnimplementedDescriptorThrowsAfterKeepingTheOnesBefore) {
  struct Case {
    const char* tag_hex;
    const char* text;
  };
  for (const Case& test : {Case{"03", "Time descriptor is not implemented yet"},
                           Case{"04", "Audio descriptor is not implemented yet"},
                           Case{"80", "Unknown descriptor is not implemented yet"}}) {
    SCOPED_TRACE(test.tag_hex);
    // A valid avail with id 0x135 goes first, then a descriptor of the tag under test with length
    // 4, which is just the identifier.
    std::string loop = std::string("00084355454900000135") + test.tag_hex + "0443554549";
    SpliceInfoSection section = section_of(make_section(6, "7F", loop));
    try {
      // This failure leaves decode as an exception, unlike the malformed input above, which comes
      // back as text.
      section.decode();
      FAIL() << "decode did not throw";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), test.text);
    }
    // A descriptor joins the list only after its own decode succeeds, so the avail is there and
    // the refused one is not.
    ASSERT_EQ(section.descriptors.size(), 1u);
    EXPECT_EQ(std::get<AvailDescriptor>(section.descriptors[0].body).provider_avail_id, 0x135u);
    EXPECT_FALSE(section.auto_encode);
  }
}

// encode refuses splice_null before anything is written, so bytes and CRC_32 keep their decoded
// values. The two setters refuse it too, before changing a field.
TEST(SpliceInfoSectionTest, SpliceNullDecodesButCannotBeEncoded) {
  std::vector<uint8_t> bytes = make_section(0, "", "");
  SpliceInfoSection section = decoded(bytes);
  EXPECT_EQ(section.splice_command_type, 0);
  uint32_t crc = section.CRC_32;
  try {
    section.encode();
    FAIL() << "encode did not throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Command type \"Splice Null\" is not yet supported");
  }
  EXPECT_EQ(section.bytes, bytes);
  EXPECT_EQ(section.CRC_32, crc);
  EXPECT_THROW(section.set_pts_time(1), std::runtime_error);
  EXPECT_THROW(section.set_break_duration(1), std::runtime_error);
  EXPECT_EQ(section.bytes, bytes);
}

// Round trips for the optional parts of both commands. In the splice_insert flags byte, 0xDF is an
// immediate program splice, so no time follows; 0x9F lists bare component tags; 0xAF gives the
// components a splice_time and adds a break_duration.
TEST(SpliceInfoSectionTest, CommandShapesComeBackUnchanged) {
  struct Case {
    const char* name;
    int type;
    const char* command;
  };
  const Case cases[] = {
      {"time_signal without a time", 6, "7F"},
      {"time_signal with bit 32", 6, "FF00000001"},
      {"cancelled splice_insert", 5, "00000001FF"},
      {"immediate program splice", 5, "000000027FDF" "0001" "01" "02"},
      {"immediate component splice", 5, "000000037F9F" "03" "01" "02" "03" "0001" "0000"},
      {"timed component splice with break", 5,
       "000000047FAF" "02" "01FE00000010" "027F" "7E00000020" "0001" "0203"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<uint8_t> bytes = make_section(static_cast<uint8_t>(test.type), test.command, "");
    SpliceInfoSection section = decoded(bytes);
    // The whole section was used, so no optional part was left unread.
    EXPECT_EQ(section.position, bytes.size());
    section.encode();
    EXPECT_EQ(section.bytes, bytes);
  }
}

TEST(SpliceInfoSectionTest, CommandShapesDecodeToTheirFields) {
  SpliceInfoSection untimed = decoded(make_section(6, "7F", ""));
  EXPECT_EQ(untimed.time_signal.time_specified_flag, 0);
  EXPECT_EQ(untimed.time_signal.pts_time, 0u);

  SpliceInfoSection cancelled = decoded(make_section(5, "00000001FF", ""));
  EXPECT_EQ(cancelled.splice_insert.splice_event_cancel_indicator, 1);
  EXPECT_EQ(cancelled.splice_insert.splice_event_id, 1u);

  SpliceInfoSection immediate =
      decoded(make_section(5, "000000037F9F" "03" "01" "02" "03" "0001" "0000", ""));
  const SpliceInsert& insert = immediate.splice_insert;
  EXPECT_EQ(insert.program_splice_flag, 0);
  EXPECT_EQ(insert.splice_immediate_flag, 1);
  ASSERT_EQ(insert.components.size(), 3u);
  EXPECT_EQ(insert.component_count, 3);
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(insert.components[i].component_tag, i + 1);
    // An immediate splice sends only tags, so the component's time part keeps its default.
    EXPECT_EQ(insert.components[i].time_specified_flag, 0);
  }
  EXPECT_EQ(insert.unique_program_id, 1);

  SpliceInfoSection timed = decoded(
      make_section(5, "000000047FAF" "02" "01FE00000010" "027F" "7E00000020" "0001" "0203", ""));
  ASSERT_EQ(timed.splice_insert.components.size(), 2u);
  EXPECT_EQ(timed.splice_insert.components[0].time_specified_flag, 1);
  EXPECT_EQ(timed.splice_insert.components[0].pts_time, 0x10u);
  // 7F after the tag marks a component without a time, although its neighbour has one.
  EXPECT_EQ(timed.splice_insert.components[1].time_specified_flag, 0);
  EXPECT_EQ(timed.splice_insert.break_duration.auto_return, 0);
  // The leading 7E has auto_return and bit 32 clear, with ones in the six reserved bits between
  // them.
  EXPECT_EQ(timed.splice_insert.break_duration.duration, 0x20u);
  EXPECT_EQ(timed.splice_insert.avail_num, 2);
  EXPECT_EQ(timed.splice_insert.avails_expected, 3);
}

TEST(SpliceInfoSectionTest, WrongCrcIsKeptUntilTheNextEncode) {
  std::vector<uint8_t> bytes = from_hex(kPublishedSections[1].hex);
  // Flips only the lowest byte of the stored CRC: 0x0A becomes 0xF5. Decoding succeeds all the
  // same, and the mismatch shows through crc_32_matches.
  bytes.back() ^= 0xFF;
  SpliceInfoSection section = decoded(bytes);
  EXPECT_EQ(section.CRC_32, 0x62DBA3F5u);
  EXPECT_FALSE(section.crc_32_matches());
  section.encode();
  EXPECT_EQ(section.CRC_32, 0x62DBA30Au);
  EXPECT_TRUE(section.crc_32_matches());
}

TEST(SpliceInfoSectionTest, SetPtsTimeReencodesADecodedSection) {
  SpliceInfoSection section = decoded(from_hex(kPublishedSections[1].hex));
  // A value above 32 bits. The section was decoded, so this call also rebuilds the bytes; the time
  // takes five bytes as before, hence the same section_length.
  section.set_pts_time(0x123456789);
  EXPECT_EQ(section.section_length, 47);
  EXPECT_TRUE(section.crc_32_matches());
  EXPECT_NE(section.CRC_32, 0x62DBA30Au);

  SpliceInfoSection again = decoded(section.bytes);
  EXPECT_EQ(again.splice_insert.splice_time.pts_time, 0x123456789u);

  SpliceInfoSection time_signal = decoded(from_hex(kPublishedSections[0].hex));
  time_signal.set_pts_time((uint64_t{1} << 33) + 5);  // wraps at 33 bits on the wire
  EXPECT_EQ(decoded(time_signal.bytes).time_signal.pts_time, 5u);
}

// The new duration lives in the field alone until an explicit encode, in contrast to set_pts_time.
TEST(SpliceInfoSectionTest, SetBreakDurationNeverReencodes) {
  std::vector<uint8_t> original = from_hex(kPublishedSections[1].hex);
  SpliceInfoSection section = decoded(original);
  section.set_break_duration(2700000);
  EXPECT_EQ(section.splice_insert.break_duration.duration, 2700000u);
  EXPECT_EQ(section.bytes, original);

  SpliceInfoSection time_signal = decoded(from_hex(kPublishedSections[0].hex));
  try {
    time_signal.set_break_duration(1);
    FAIL() << "set_break_duration accepted a time_signal";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Command type \"Time Signal\" is not yet supported");
  }
}

// In the first part both stored lengths are left at 0 and written so, even with 5 bytes of
// command. The 42 digits are the 21 bytes ahead of the CRC, and 90000 is 0x15F90.
TEST(SpliceInfoSectionTest, StoredLengthFieldsAreWrittenAsTheyAre) {
  SpliceInfoSection built(nullptr, 0);
  built.set_splice_command_type(6);
  built.time_signal.time_specified_flag = 1;
  built.time_signal.pts_time = 90000;
  built.encode();
  EXPECT_EQ(built.to_hex(true).substr(0, 42), "FC30160000000000000000000006" "FE00015F90" "0000");
  EXPECT_EQ(built.section_length, 22);
  EXPECT_EQ(built.bytes.size(), 25u);
  EXPECT_TRUE(built.crc_32_matches());

  // Dropping the break_duration shortens the command and the section but
  // leaves the stored splice_command_length alone.
  SpliceInfoSection section = decoded(from_hex(kPublishedSections[1].hex));
  section.splice_insert.set_duration_flag(0);
  section.encode();
  // A break_duration is 5 bytes: the length drops from 47 to 42 and the section from 50 bytes to
  // 45.
  EXPECT_EQ(section.section_length, 42);
  EXPECT_EQ(section.bytes.size(), 45u);
  SpliceInfoSection again = decoded(section.bytes);
  // Still 20 for a command that now has 15 bytes; decoding copes because the command ends where
  // its own parse stops.
  EXPECT_EQ(again.splice_command_length, 20);
  EXPECT_EQ(again.splice_insert.duration_flag, 0);
  EXPECT_EQ(again.splice_insert.avail_num, 0);
}

TEST(SpliceInfoSectionTest, DescriptorsOutsideTheCodecAreLeftOutOfEncode) {
  SpliceInfoSection section = decoded(make_section(6, "7F", ""));
  std::vector<uint8_t> before = section.bytes;
  SpliceDescriptor time_descriptor;
  time_descriptor.set_splice_descriptor_tag(3);
  time_descriptor.set_descriptor_length(16);
  // Tag 3 writes no bytes at all, and add_descriptor leaves descriptor_loop_length alone, so the
  // result is identical. The length of 16 does not reach the output.
  section.add_descriptor(time_descriptor);
  section.encode();
  EXPECT_EQ(section.bytes, before);
}

TEST(SpliceInfoSectionTest, BodyOfTheWrongKindStopsEncode) {
  std::vector<uint8_t> original = from_hex(kPublishedSections[1].hex);
  SpliceInfoSection section = decoded(original);
  section.descriptors[0].set_splice_descriptor_tag(2);  // body is still an avail
  // The lookup of the segmentation body fails after the header and command went to encode's local
  // buffer, so bytes still holds the input.
  EXPECT_THROW(section.encode(), std::bad_variant_access);
  EXPECT_EQ(section.bytes, original);
}

TEST(SpliceInfoSectionTest, SectionTooLongForItsLengthFieldIsRefused) {
  SpliceInfoSection section = decoded(make_section(6, "7F", ""));
  std::vector<uint8_t> before = section.bytes;
  SpliceDescriptor dtmf;
  dtmf.set_splice_descriptor_tag(1);
  dtmf.set_dtmf(DtmfDescriptor{10, 7, {'1', '2', '3', '4', '5', '6', '7'}});
  // 300 descriptors of 15 bytes are 4500, above the limit of 4093. The length check runs before
  // the CRC is added and before bytes is replaced.
  for (int i = 0; i < 300; ++i) {  // 15 bytes each
    section.add_descriptor(dtmf);
  }
  EXPECT_THROW(section.encode(), std::runtime_error);
  EXPECT_EQ(section.bytes, before);
}

// Feeds five sections and expects three lines: the unsupported command and the wrong table id
// return their text without logging.
TEST(SpliceInfoSectionTest, DecodeLogsOnlyTheCommandItParsed) {
  utility::testing::TempDir dir;
  std::string log_path = dir.file("scte.log");
  utility::logger::reopen(log_path.c_str());
  utility::logger::set_level("scte_35", utility::logger::NOTICE);
  for (const std::vector<uint8_t>& bytes :
       {make_section(5, "00000001FF", ""), make_section(6, "7F", ""), make_section(0, "", ""),
        make_section(4, "00", ""), from_hex("FB30")}) {
    SpliceInfoSection section = section_of(bytes);
    section.decode();
  }
  // Flushed before reading, so that lines still buffered reach the file.
  utility::logger::flush();
  std::vector<std::string> lines = utility::testing::read_lines(log_path);
  // Puts the group's level back before the assertions, which may leave the test early.
  utility::logger::set_level("scte_35", utility::logger::get_default_level());
  const char* expected[] = {"splice_insert command decoded", "time_signal command decoded",
                            "splice_null command decoded"};
  ASSERT_EQ(lines.size(), 3u) << "errors are the caller's to log";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(lines[i].find("[scte_35] [NOTICE]"), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(expected[i])) << lines[i];
  }
}

// Both text forms work straight from bytes, with no decode and no minimum size; an empty section
// gives empty strings.
TEST(SpliceInfoSectionTest, TextFormsOfShortAndEmptySections) {
  const uint8_t two[] = {0xFC, 0x30};
  SpliceInfoSection section(two, sizeof two);
  EXPECT_EQ(section.to_hex(true), "FC30");
  EXPECT_EQ(section.to_hex(false), "fc30");
  SpliceInfoSection empty(nullptr, 0);
  EXPECT_EQ(empty.to_hex(true), "");
  EXPECT_EQ(empty.to_base64(), "");
}

}  // namespace
}  // namespace zq::vornik::lumora
