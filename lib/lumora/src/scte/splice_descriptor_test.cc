/*
 * Checks the descriptor codec through whole time_signal sections: hex for the descriptor loop is
 * wrapped into a section, decoded, and either inspected field by field or encoded again and cut
 * back to the loop for comparison. The earlier cases start from wire bytes, while the last two
 * build descriptors through setters.
 */
#include "scte/splice_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "scte/scte35_test_vectors.h"
#include "scte/splice_info_section.h"

namespace zq::vornik::lumora {
namespace {

using test_vectors::from_hex;
using test_vectors::make_section;

// The command is a bare 7F, a one-byte splice_time without a time, which fixes where the
// descriptor loop starts; encoded_loop relies on that.
SpliceInfoSection decoded_time_signal(const std::string& descriptors_hex) {
  std::vector<uint8_t> bytes = make_section(6, "7F", descriptors_hex);
  SpliceInfoSection section(bytes.data(), bytes.size());
  auto error = section.decode();
  EXPECT_FALSE(error) << *error;
  return section;
}

// The descriptor loop of an encoded time_signal section without a time.
std::string encoded_loop(SpliceInfoSection& section) {
  section.encode();
  // The text shows the bytes that encode has just rebuilt; the 8 digits cut from its end are the
  // 4-byte CRC.
  std::string hex = section.to_hex(true);
  // 14 header bytes, the 1-byte splice_time and the 2-byte loop length.
  return hex.substr(34, hex.size() - 34 - 8);
}

// These inputs already have ones in their reserved bits, so the round trip must be exact. For
// example, 01 09 declares 9 bytes: identifier 4, preroll 1, count byte 1 and three characters.
TEST(SpliceDescriptorTest, ConformingDescriptorsComeBackUnchanged) {
  const struct {
    const char* name;
    const char* loop;
  } cases[] = {
      {"avail", "0008435545490000FFFF"},
      {"DTMF", "010943554549" "0A" "7F" "31322A"},
      {"DTMF without characters", "010643554549" "00" "1F"},
      {"cancelled segmentation", "020943554549" "00000005" "FF"},
      {"segmentation with components and duration",
       "022143554549" "00000006" "7F" "5F" "02" "01FE00000010" "02FF00000020" "0000000100"
       "0000" "10" "01" "01"},
      {"delivery not restricted", "021243554549" "00000007" "7F" "BF" "0103ABCDEF" "30" "00" "00"},
      {"placement opportunity with sub-segments",
       "021643554549" "00000008" "7F" "FF" "0000000000" "0000" "36" "01" "02" "03" "04"},
      {"two descriptors", "0008435545490000000101094355454900" "7F" "313233"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SpliceInfoSection section = decoded_time_signal(test.loop);
    EXPECT_EQ(encoded_loop(section), test.loop);
  }
}

TEST(SpliceDescriptorTest, DecodedFieldsOfEachKind) {
  SpliceInfoSection section = decoded_time_signal(
      "010943554549" "0A" "7F" "31322A"
      "022143554549" "00000006" "7F" "5F" "02" "01FE00000010" "02FF00000020" "0000000100"
      "0000" "10" "01" "01"
      "021643554549" "00000008" "7F" "FF" "0000000000" "0000" "36" "01" "02" "03" "04");
  ASSERT_EQ(section.descriptors.size(), 3u);

  const auto& dtmf = std::get<DtmfDescriptor>(section.descriptors[0].body);
  EXPECT_EQ(dtmf.preroll, 10);
  EXPECT_EQ(dtmf.dtmf_count, 3);
  EXPECT_EQ(dtmf.DTMF_char, (std::vector<uint8_t>{'1', '2', '*'}));

  const auto& components = std::get<SegmentationDescriptor>(section.descriptors[1].body);
  // Flags byte 0x5F is 0101 1111: no program segmentation, a duration, restricted delivery, then
  // ones for the permissions and device_restrictions.
  EXPECT_EQ(components.program_segmentation_flag, 0);
  EXPECT_EQ(components.segmentation_duration_flag, 1);
  EXPECT_EQ(components.web_delivery_allowed_flag, 1);
  EXPECT_EQ(components.device_restrictions, 3);
  ASSERT_EQ(components.components.size(), 2u);
  EXPECT_EQ(components.component_count, 2);
  EXPECT_EQ(components.components[0].component_tag, 1);
  EXPECT_EQ(components.components[0].pts_time, 0x10u);
  // The byte after the tag carries bit 32 in its lowest bit: 0xFF sets it, while 0xFE in the first
  // component leaves it clear.
  EXPECT_EQ(components.components[1].pts_time, 0x100000020u);
  EXPECT_EQ(components.segmentation_duration, 0x100u);
  EXPECT_EQ(components.segmentation_type_id, 0x10);
  EXPECT_TRUE(components.segmentation_upid.empty());

  const auto& opportunity = std::get<SegmentationDescriptor>(section.descriptors[2].body);
  EXPECT_EQ(opportunity.segmentation_duration, 0u);
  EXPECT_EQ(opportunity.segmentation_type_id, 0x36);
  // Length 0x16 is 22 bytes, 2 more than the fields up to segments_expected take, so the
  // sub-segment pair is read.
  EXPECT_TRUE(opportunity.sub_segments_present);
  EXPECT_EQ(opportunity.segment_num, 1);
  EXPECT_EQ(opportunity.segments_expected, 2);
  EXPECT_EQ(opportunity.sub_segment_num, 3);
  EXPECT_EQ(opportunity.sub_segments_expected, 4);
}

// A second descriptor follows directly, so reading past the cancel byte would spoil the avail; its
// id 0x2A is the 42 checked below.
TEST(SpliceDescriptorTest, CancelledSegmentationEndsAfterTheCancelByte) {
  SpliceInfoSection section = decoded_time_signal("020943554549" "00000005" "FF" "0008435545490000002A");
  ASSERT_EQ(section.descriptors.size(), 2u);
  const auto& cancelled = std::get<SegmentationDescriptor>(section.descriptors[0].body);
  EXPECT_EQ(cancelled.segmentation_event_id, 5u);
  EXPECT_EQ(cancelled.segmentation_event_cancel_indicator, 1);
  EXPECT_EQ(std::get<AvailDescriptor>(section.descriptors[1].body).provider_avail_id, 42u);
}

// Flags byte 0xBF has delivery_not_restricted set and ones in the five bits below it. Those bits
// are then reserved and must not show up as restriction values.
TEST(SpliceDescriptorTest, DeliveryNotRestrictedLeavesTheRestrictionsAtZero) {
  SpliceInfoSection section =
      decoded_time_signal("021243554549" "00000007" "7F" "BF" "0103ABCDEF" "30" "00" "00");
  const auto& segmentation = std::get<SegmentationDescriptor>(section.descriptors[0].body);
  EXPECT_EQ(segmentation.delivery_not_restricted_flag, 1);
  EXPECT_EQ(segmentation.web_delivery_allowed_flag, 0);
  EXPECT_EQ(segmentation.no_regional_blackout_flag, 0);
  EXPECT_EQ(segmentation.archive_allowed_flag, 0);
  EXPECT_EQ(segmentation.device_restrictions, 0);
  EXPECT_EQ(segmentation.segmentation_upid_type, 1);
  EXPECT_EQ(segmentation.segmentation_upid, from_hex("ABCDEF"));
}

// Zeros in reserved bits do not change the decoded values, only the bytes that come back: DTMF
// count byte 0x40 means 2 characters and returns as 0x5F.
TEST(SpliceDescriptorTest, ReservedBitsAreRewrittenAsOnes) {
  const struct {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"DTMF count byte", "010843554549" "0A" "40" "3132", "010843554549" "0A" "5F" "3132"},
      {"segmentation cancel byte", "020943554549" "00000005" "80", "020943554549" "00000005" "FF"},
      {"segmentation component byte",
       "021643554549" "00000006" "00" "1F" "01" "0100000000FF" "0000" "10" "00" "00",
       "021643554549" "00000006" "7F" "1F" "01" "01FE000000FF" "0000" "10" "00" "00"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SpliceInfoSection section = decoded_time_signal(test.in);
    // Saved first because encoded_loop runs encode, which replaces CRC_32.
    uint32_t received_crc = section.CRC_32;
    EXPECT_EQ(encoded_loop(section), test.out);
    EXPECT_NE(section.CRC_32, received_crc);
  }
}

TEST(SpliceDescriptorTest, SubSegmentFieldsFollowTheDescriptorLength) {
  // Same placement opportunity, once with room for the sub-segment fields
  // in its length and once without: both give their own bytes back.
  for (const char* loop :
       {"021643554549" "00000008" "7F" "FF" "0000000000" "0000" "34" "01" "02" "03" "04",
        "021443554549" "00000008" "7F" "FF" "0000000000" "0000" "34" "01" "02"}) {
    SCOPED_TRACE(loop);
    SpliceInfoSection section = decoded_time_signal(loop);
    // Reading two sub-segment bytes that the shorter length does not cover would eat into the CRC;
    // ending exactly at the last byte rules that out.
    EXPECT_EQ(section.position, section.bytes.size());
    EXPECT_EQ(encoded_loop(section), loop);
  }
}

// Counts and lengths rule the output when the lists behind them are shorter. The section starts as
// a time_signal without descriptors, and two are added by hand.
TEST(SpliceDescriptorTest, ShortListsAreFilledRatherThanOverread) {
  SpliceInfoSection section = decoded_time_signal("");

  SegmentationDescriptor segmentation;
  segmentation.set_segmentation_event_id(9);
  segmentation.set_program_segmentation_flag(0);
  segmentation.set_component_count(2);
  // One component for a count of 2: the second is written with tag 0 and time 0, the 00FE00000000
  // expected below.
  segmentation.add_component(SpliceComponent{7, 1, 0x100000001});
  segmentation.set_segmentation_upid_type(0x0C);
  segmentation.set_segmentation_upid_length(5);
  // Three bytes against a length of 5: the expected UPID is five zeros, so the given bytes are not
  // kept.
  segmentation.set_segmentation_upid({1, 2, 3});
  segmentation.set_segmentation_type_id(0x22);
  SpliceDescriptor with_segmentation;
  with_segmentation.set_splice_descriptor_tag(2);
  // Written as set; encode does not work it out from the body.
  with_segmentation.set_descriptor_length(0x1D);
  with_segmentation.set_identifier(0x43554549);
  with_segmentation.set_segmentation(segmentation);
  section.add_descriptor(with_segmentation);

  SpliceDescriptor with_dtmf;
  with_dtmf.set_splice_descriptor_tag(1);
  with_dtmf.set_descriptor_length(9);
  with_dtmf.set_identifier(0x43554549);
  with_dtmf.set_dtmf(DtmfDescriptor{5, 3, {'#'}});
  section.add_descriptor(with_dtmf);

  EXPECT_EQ(encoded_loop(section),
            "021D43554549" "00000009" "7F" "00" "02" "07FF00000001" "00FE00000000" "0C05"
            "0000000000" "22" "00" "00"
            "010943554549" "05" "7F" "230000");
}

// A new descriptor starts as an avail, the variant's first alternative, with tag 0. The setters
// swap the body's kind, but the tag is still 0 at the end.
TEST(SpliceDescriptorTest, SettingABodyReplacesItsKind) {
  SpliceDescriptor descriptor;
  EXPECT_TRUE(std::holds_alternative<AvailDescriptor>(descriptor.body));
  descriptor.set_dtmf(DtmfDescriptor{1, 2, {'1', '2'}});
  ASSERT_TRUE(std::holds_alternative<DtmfDescriptor>(descriptor.body));
  EXPECT_EQ(std::get<DtmfDescriptor>(descriptor.body).DTMF_char.size(), 2u);
  SegmentationDescriptor segmentation;
  segmentation.set_segmentation_event_id(77);
  descriptor.set_segmentation(segmentation);
  ASSERT_TRUE(std::holds_alternative<SegmentationDescriptor>(descriptor.body));
  EXPECT_EQ(std::get<SegmentationDescriptor>(descriptor.body).segmentation_event_id, 77u);
  descriptor.set_avail(1234);
  ASSERT_TRUE(std::holds_alternative<AvailDescriptor>(descriptor.body));
  EXPECT_EQ(std::get<AvailDescriptor>(descriptor.body).provider_avail_id, 1234u);
  EXPECT_EQ(descriptor.splice_descriptor_tag, 0) << "the tag is the user's to keep in step";
}

}  // namespace
}  // namespace zq::vornik::lumora
