/*
 * Converts the body of a segmentation descriptor between bytes and fields. decode and encode walk
 * the same field order, and flags read early decide which later parts exist, so a change to one
 * must be mirrored in the other. encode trusts the stored flags and counts and pads where the
 * contents do not match them.
 */
#include "scte/segmentation_descriptor.h"

#include "scte/byte_reader.h"
#include "scte/byte_writer.h"

namespace zq::vornik::lumora {

bool SegmentationDescriptor::has_sub_segments(uint8_t type_id) {
  return type_id == 0x34 || type_id == 0x36 || type_id == 0x38 || type_id == 0x3A;
}

void SegmentationDescriptor::decode(details::ByteReader& reader, int body_length) {
  // Kept so that the bytes consumed can be compared with body_length at the end.
  uint64_t body_start = reader.position();
  segmentation_event_id = reader.u32();
  segmentation_event_cancel_indicator = reader.u8() >> 7;
  // A cancelled event ends here, and the remaining fields keep the values they had.
  if (segmentation_event_cancel_indicator) {
    return;
  }
  uint8_t flags = reader.u8();
  program_segmentation_flag = flags >> 7 & 1;
  segmentation_duration_flag = flags >> 6 & 1;
  delivery_not_restricted_flag = flags >> 5 & 1;
  if (!delivery_not_restricted_flag) {
    web_delivery_allowed_flag = flags >> 4 & 1;
    no_regional_blackout_flag = flags >> 3 & 1;
    archive_allowed_flag = flags >> 2 & 1;
    device_restrictions = flags & 0x03;
  }
  if (!program_segmentation_flag) {
    component_count = reader.u8();
    for (int i = 0; i < component_count; ++i) {
      SpliceComponent component;
      component.component_tag = reader.u8();
      uint8_t offset_high = reader.u8();
      component.time_specified_flag = offset_high >> 7;
      // The 33-bit time has its top bit in bit 0 of offset_high, read beforehand, and its lower 32
      // bits in the next four bytes.
      component.pts_time = static_cast<uint64_t>(offset_high & 1) << 32 | reader.u32();
      components.push_back(component);
    }
  }
  if (segmentation_duration_flag) {
    segmentation_duration = reader.u40();
  }
  segmentation_upid_type = reader.u8();
  segmentation_upid_length = reader.u8();
  segmentation_upid = reader.take(segmentation_upid_length);
  segmentation_type_id = reader.u8();
  segment_num = reader.u8();
  segments_expected = reader.u8();
  if (has_sub_segments(segmentation_type_id)) {
    // The first published sample has type 0x34 and a 24-byte body, all 24 used by this point, so
    // nothing is left and sub_segments_present becomes false. The subtraction is signed, so a
    // body_length that is too small also means absent.
    auto used = static_cast<int64_t>(reader.position() - body_start);
    sub_segments_present = body_length - used >= 2;
    if (sub_segments_present) {
      sub_segment_num = reader.u8();
      sub_segments_expected = reader.u8();
    }
  }
}

void SegmentationDescriptor::encode(details::ByteWriter& writer) const {
  writer.u32(segmentation_event_id);
  // Reserved bits are written as 1s, as the standard asks, so that a
  // conforming descriptor comes back unchanged.
  writer.u8(static_cast<uint8_t>((segmentation_event_cancel_indicator & 1) << 7 | 0x7F));
  if (segmentation_event_cancel_indicator) {
    return;
  }
  // Without restrictions the five low bits are reserved and written as 1s.
  uint8_t restrictions = 0x1F;
  if (!delivery_not_restricted_flag) {
    restrictions = static_cast<uint8_t>((web_delivery_allowed_flag & 1) << 4 |
                                        (no_regional_blackout_flag & 1) << 3 |
                                        (archive_allowed_flag & 1) << 2 | (device_restrictions & 3));
  }
  writer.u8(static_cast<uint8_t>((program_segmentation_flag & 1) << 7 |
                                 (segmentation_duration_flag & 1) << 6 |
                                 (delivery_not_restricted_flag & 1) << 5 | restrictions));
  if (!program_segmentation_flag) {
    writer.u8(component_count);
    for (std::size_t i = 0; i < component_count; ++i) {
      // component_count decides how many entries are written: missing ones become default
      // components and surplus ones are left out.
      SpliceComponent component = i < components.size() ? components[i] : SpliceComponent{};
      writer.u8(component.component_tag);
      details::encode_flag_and_33_bits(writer, 1, component.pts_time);
    }
  }
  if (segmentation_duration_flag) {
    writer.u40(segmentation_duration);
  }
  writer.u8(segmentation_upid_type);
  writer.u8(segmentation_upid_length);
  // On a mismatch the whole UPID is replaced by zeros, so the bytes written still agree with the
  // length byte. A length of 8 with 4 stored bytes gives 8 zeros.
  if (segmentation_upid.size() == segmentation_upid_length) {
    writer.append(segmentation_upid);
  } else {
    writer.zeros(segmentation_upid_length);
  }
  writer.u8(segmentation_type_id);
  writer.u8(segment_num);
  writer.u8(segments_expected);
  // Both conditions matter: the flag is true by default, even for types that do not carry these
  // fields.
  if (has_sub_segments(segmentation_type_id) && sub_segments_present) {
    writer.u8(sub_segment_num);
    writer.u8(sub_segments_expected);
  }
}

}  // namespace zq::vornik::lumora
