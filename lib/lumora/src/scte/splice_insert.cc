/*
 * Turns a splice insert command into bytes and back. Both directions walk the same field order and
 * take the same branches, so a field added to one needs the same place in the other. The flags
 * come first because they decide which later parts are present; the time and duration parts are
 * left to the splice time helpers.
 */
#include "scte/splice_insert.h"

#include "scte/byte_reader.h"
#include "scte/byte_writer.h"

namespace zq::vornik::lumora {

void SpliceInsert::decode(details::ByteReader& reader) {
  splice_event_id = reader.u32();
  splice_event_cancel_indicator = reader.u8() >> 7;
  // On a cancelled event the fields below keep whatever values they had before the call.
  if (splice_event_cancel_indicator) {
    return;
  }
  // The low four bits are ignored. A byte of 0xEF gives 1, 1, 1 and 0 for the four flags.
  uint8_t flags = reader.u8();
  out_of_network_indicator = flags >> 7 & 1;
  program_splice_flag = flags >> 6 & 1;
  duration_flag = flags >> 5 & 1;
  splice_immediate_flag = flags >> 4 & 1;
  if (program_splice_flag) {
    if (!splice_immediate_flag) {
      details::decode_splice_time(reader, splice_time);
    }
  } else {
    component_count = reader.u8();
    for (int i = 0; i < component_count; ++i) {
      // A new entry on each turn keeps the time fields at zero when the splice is immediate.
      SpliceComponent component;
      component.component_tag = reader.u8();
      if (!splice_immediate_flag) {
        SpliceTime time;
        details::decode_splice_time(reader, time);
        component.time_specified_flag = time.time_specified_flag;
        component.pts_time = time.pts_time;
      }
      components.push_back(component);
    }
  }
  if (duration_flag) {
    details::decode_break_duration(reader, break_duration);
  }
  unique_program_id = reader.u16();
  avail_num = reader.u8();
  avails_expected = reader.u8();
}

void SpliceInsert::encode(details::ByteWriter& writer) const {
  writer.u32(splice_event_id);
  // The seven low bits go out as ones: 0xFF when cancelled, 0x7F when not.
  writer.u8(static_cast<uint8_t>((splice_event_cancel_indicator & 1) << 7 | 0x7F));
  if (splice_event_cancel_indicator) {
    return;
  }
  writer.u8(static_cast<uint8_t>((out_of_network_indicator & 1) << 7 |
                                 (program_splice_flag & 1) << 6 | (duration_flag & 1) << 5 |
                                 (splice_immediate_flag & 1) << 4 | 0x0F));
  if (program_splice_flag) {
    if (!splice_immediate_flag) {
      details::encode_splice_time(writer, splice_time);
    }
  } else {
    writer.u8(component_count);
    // A count above the list's size is written with default (untimed)
    // entries rather than reading past the list.
    for (std::size_t i = 0; i < component_count; ++i) {
      // With a count of 3 and two entries, the third gets tag 0 and, unless the splice is
      // immediate, the single time byte 0x7F.
      SpliceComponent component = i < components.size() ? components[i] : SpliceComponent{};
      writer.u8(component.component_tag);
      if (!splice_immediate_flag) {
        details::encode_splice_time(writer,
                                    SpliceTime{component.time_specified_flag, component.pts_time});
      }
    }
  }
  if (duration_flag) {
    details::encode_break_duration(writer, break_duration);
  }
  writer.u16(unique_program_id);
  writer.u8(avail_num);
  writer.u8(avails_expected);
}

}  // namespace zq::vornik::lumora
