#pragma once

#include <cstdint>
#include <vector>

#include "scte/splice_time.h"

namespace zq::vornik::lumora {

// The splice_insert() command of a splice_info_section. Users read the fields
// directly; the counts are kept by the user (component_count is written as
// stored, not taken from the list).
class SpliceInsert {
public:
  uint32_t splice_event_id = 0;
  uint8_t splice_event_cancel_indicator = 0;
  uint8_t out_of_network_indicator = 0;
  uint8_t program_splice_flag = 0;
  uint8_t duration_flag = 0;
  uint8_t splice_immediate_flag = 0;
  SpliceTime splice_time;
  uint8_t component_count = 0;
  std::vector<SpliceComponent> components;
  BreakDuration break_duration;
  uint16_t unique_program_id = 0;
  uint8_t avail_num = 0;
  uint8_t avails_expected = 0;

  void set_splice_event_id(uint32_t value) { splice_event_id = value; }
  void set_splice_event_cancel_indicator(uint8_t value) { splice_event_cancel_indicator = value; }
  void set_out_of_network_indicator(uint8_t value) { out_of_network_indicator = value; }
  void set_program_splice_flag(uint8_t value) { program_splice_flag = value; }
  void set_duration_flag(uint8_t value) { duration_flag = value; }
  void set_splice_immediate_flag(uint8_t value) { splice_immediate_flag = value; }
  void set_component_count(uint8_t value) { component_count = value; }
  void set_unique_program_id(uint16_t value) { unique_program_id = value; }
  void set_avail_num(uint8_t value) { avail_num = value; }
  void set_avails_expected(uint8_t value) { avails_expected = value; }

  // Appends without touching component_count.
  void add_component(SpliceComponent component) { components.push_back(component); }

  // Appends the parsed components to the list; the command ends after the
  // event id and the cancel byte when the event is cancelled.
  void decode(details::ByteReader& reader);
  void encode(details::ByteWriter& writer) const;
};

}  // namespace zq::vornik::lumora
