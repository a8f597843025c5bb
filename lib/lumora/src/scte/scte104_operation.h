#pragma once

#include <cstdint>
#include <vector>

namespace zq::vornik::lumora {

// One operation of a multiple_operation_message. The splice_request_data
// fields are meaningful for opID 0x0101 and 0 for any other operation.
struct Scte104Operation {
  static constexpr uint16_t kSpliceRequest = 0x0101;
  static constexpr uint16_t kSpliceRequestSize = 14;

  uint16_t opID = 0;
  uint16_t data_length = 0;
  std::vector<uint8_t> data;
  uint8_t splice_insert_type = 0;
  uint32_t splice_event_id = 0;
  uint16_t unique_program_id = 0;
  uint16_t pre_roll_time = 0;
  uint16_t break_duration = 0;
  uint8_t avail_num = 0;
  uint8_t avails_expected = 0;
  uint8_t auto_return_flag = 0;
};

}  // namespace zq::vornik::lumora
