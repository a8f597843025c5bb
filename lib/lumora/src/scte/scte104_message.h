#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scte/scte104_operation.h"

namespace zq::vornik::lumora {

// One SCTE-104 multiple_operation_message held both as its bytes (starting
// with the Reserved field, without the ancillary payload descriptor byte) and
// as decoded fields. Users read the fields directly.
class Scte104Message {
public:
  static constexpr uint8_t kPayloadDescriptor = 0x08;

  // Copies size bytes from data; a null pointer or a size of 0 gives an
  // empty message.
  Scte104Message(const uint8_t* data, std::size_t size);

  std::vector<uint8_t> bytes;
  uint64_t position = 0;

  uint16_t Reserved = 0;
  uint16_t messageSize = 0;
  uint8_t protocol_version = 0;
  uint8_t AS_index = 0;
  uint8_t message_number = 0;
  uint16_t DPI_PID_index = 0;
  uint8_t SCTE35_protocol_version = 0;
  uint8_t time_type = 0;
  uint32_t UTC_seconds = 0;
  uint16_t UTC_microseconds = 0;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t frames = 0;
  uint8_t GPI_number = 0;
  uint8_t GPI_edge = 0;
  uint8_t num_ops = 0;
  std::vector<Scte104Operation> ops;

  // Parses bytes from position, appending to ops; throws std::runtime_error
  // for a malformed or short message. Bytes after the last operation are
  // ignored and messageSize is not checked against the input.
  void decode();

  // Rebuilds bytes from the fields, with the payload descriptor byte in front
  // when asked. messageSize and num_ops are written as stored.
  void encode(bool with_descriptor);

  // On a splice request at index, change the value and re-encode with the
  // payload descriptor; any other operation or an index outside ops changes
  // nothing.
  void set_pre_roll_time(int index, uint16_t value);
  void set_break_duration(int index, uint16_t value);

  std::string to_base64() const;
  std::string to_hex() const;

private:
  Scte104Operation* splice_request_at(int index);
};

}  // namespace zq::vornik::lumora
