#pragma once

#include <cstdint>
#include <vector>

#include "scte/splice_time.h"

namespace zq::vornik::lumora {

// The body of a segmentation_descriptor (tag 2) after its identifier. The UPID
// is kept as raw bytes whatever its type says.
class SegmentationDescriptor {
public:
  uint32_t segmentation_event_id = 0;
  uint8_t segmentation_event_cancel_indicator = 0;
  uint8_t program_segmentation_flag = 0;
  uint8_t segmentation_duration_flag = 0;
  uint8_t delivery_not_restricted_flag = 0;
  uint8_t web_delivery_allowed_flag = 0;
  uint8_t no_regional_blackout_flag = 0;
  uint8_t archive_allowed_flag = 0;
  uint8_t device_restrictions = 0;
  uint8_t component_count = 0;
  std::vector<SpliceComponent> components;
  uint64_t segmentation_duration = 0;
  uint8_t segmentation_upid_type = 0;
  uint8_t segmentation_upid_length = 0;
  std::vector<uint8_t> segmentation_upid;
  uint8_t segmentation_type_id = 0;
  uint8_t segment_num = 0;
  uint8_t segments_expected = 0;
  uint8_t sub_segment_num = 0;
  uint8_t sub_segments_expected = 0;
  // Older encoders end placement-opportunity descriptors after
  // segments_expected; decode clears this for them so that encode gives
  // the same bytes back.
  bool sub_segments_present = true;

  void set_segmentation_event_id(uint32_t value) { segmentation_event_id = value; }
  void set_segmentation_event_cancel_indicator(uint8_t value) {
    segmentation_event_cancel_indicator = value;
  }
  void set_program_segmentation_flag(uint8_t value) { program_segmentation_flag = value; }
  void set_segmentation_duration_flag(uint8_t value) { segmentation_duration_flag = value; }
  void set_delivery_not_restricted_flag(uint8_t value) { delivery_not_restricted_flag = value; }
  void set_web_delivery_allowed_flag(uint8_t value) { web_delivery_allowed_flag = value; }
  void set_no_regional_blackout_flag(uint8_t value) { no_regional_blackout_flag = value; }
  void set_archive_allowed_flag(uint8_t value) { archive_allowed_flag = value; }
  void set_device_restrictions(uint8_t value) { device_restrictions = value; }
  void set_component_count(uint8_t value) { component_count = value; }
  void set_segmentation_duration(uint64_t value) { segmentation_duration = value; }
  void set_segmentation_upid_type(uint8_t value) { segmentation_upid_type = value; }
  void set_segmentation_upid_length(uint8_t value) { segmentation_upid_length = value; }
  void set_segmentation_type_id(uint8_t value) { segmentation_type_id = value; }
  void set_segment_num(uint8_t value) { segment_num = value; }
  void set_segments_expected(uint8_t value) { segments_expected = value; }
  void set_sub_segment_num(uint8_t value) { sub_segment_num = value; }
  void set_sub_segments_expected(uint8_t value) { sub_segments_expected = value; }

  // Neither changes the matching count or length field.
  void add_component(SpliceComponent component) { components.push_back(component); }
  void set_segmentation_upid(const std::vector<uint8_t>& upid) { segmentation_upid = upid; }

  // body_length is what the descriptor's length field leaves for this body;
  // it only decides whether the optional sub-segment fields are there.
  void decode(details::ByteReader& reader, int body_length);
  void encode(details::ByteWriter& writer) const;

  // The types that carry sub_segment_num and sub_segments_expected.
  static bool has_sub_segments(uint8_t segmentation_type_id);
};

}  // namespace zq::vornik::lumora
