#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scte/splice_descriptor.h"
#include "scte/splice_insert.h"
#include "scte/splice_time.h"

namespace zq::vornik::lumora {

// One SCTE-35 splice_info_section held both as its bytes and as decoded
// fields. Users read the fields directly, change them through the setters and
// call encode to rebuild the bytes with a new section_length and CRC_32.
class SpliceInfoSection {
public:
  static constexpr int kSpliceNull = 0;
  static constexpr int kSpliceInsert = 5;
  static constexpr int kTimeSignal = 6;

  // Copies size bytes from data; a null pointer or a size of 0 gives an
  // empty section to be filled through the setters.
  SpliceInfoSection(const uint8_t* data, std::size_t size);

  std::vector<uint8_t> bytes;
  uint64_t position = 0;
  bool auto_encode = false;

  uint8_t table_id = 0;
  uint8_t section_syntax_indicator = 0;
  uint8_t private_indicator = 0;
  uint16_t section_length = 0;
  uint8_t protocol_version = 0;
  uint8_t encrypted_packet = 0;
  uint8_t encryption_algorithm = 0;
  uint64_t pts_adjustment = 0;
  uint8_t cw_index = 0;
  uint16_t tier = 0;
  uint16_t splice_command_length = 0;
  int splice_command_type = 0;
  SpliceInsert splice_insert;
  SpliceTime time_signal;
  uint16_t descriptor_loop_length = 0;
  std::vector<SpliceDescriptor> descriptors;
  uint32_t CRC_32 = 0;

  // Parses bytes from position, appending to the lists. Returns an error
  // text for a malformed section or an unsupported command and nothing on
  // success; throws std::runtime_error for a descriptor kind the codec does
  // not implement. The CRC_32 is stored, not checked (see crc_32_matches).
  std::optional<std::string> decode();

  // Rebuilds bytes from the fields, storing the new section_length and
  // CRC_32. Throws std::runtime_error for a command other than splice_insert
  // and time_signal or a section too long for its length field, and
  // std::bad_variant_access for a descriptor whose body does not match its
  // tag; bytes stay as they were when it throws.
  void encode();

  // Whether the last four bytes are the CRC_32 of the bytes before them.
  bool crc_32_matches() const;

  std::string to_base64() const;
  std::string to_hex(bool upper) const;

  // Sets the splice time of the splice_insert or time_signal command and
  // re-encodes a decoded section; throws for other commands.
  void set_pts_time(uint64_t pts_time);
  // Sets the splice_insert's break duration without re-encoding; throws for
  // other commands.
  void set_break_duration(uint64_t duration);

  void set_table_id(uint8_t value) { table_id = value; }
  void set_section_syntax_indicator(uint8_t value) { section_syntax_indicator = value; }
  void set_private_indicator(uint8_t value) { private_indicator = value; }
  void set_section_length(uint16_t value) { section_length = value; }
  void set_protocol_version(uint8_t value) { protocol_version = value; }
  void set_encrypted_packet(uint8_t value) { encrypted_packet = value; }
  void set_encryption_algorithm(uint8_t value) { encryption_algorithm = value; }
  void set_pts_adjustment(uint64_t value) { pts_adjustment = value; }
  void set_cw_index(uint8_t value) { cw_index = value; }
  void set_tier(uint16_t value) { tier = value; }
  void set_splice_command_length(uint16_t value) { splice_command_length = value; }
  void set_splice_command_type(int value) { splice_command_type = value; }
  void set_descriptor_loop_length(uint16_t value) { descriptor_loop_length = value; }
  void set_crc_32(uint32_t value) { CRC_32 = value; }

  void set_time_specified_flag(uint8_t value) { splice_insert.splice_time.time_specified_flag = value; }
  void set_auto_return(uint8_t value) { splice_insert.break_duration.auto_return = value; }
  void set_duration(uint64_t value) { splice_insert.break_duration.duration = value; }

  // Appends a copy; descriptor_loop_length is left as it is.
  void add_descriptor(const SpliceDescriptor& descriptor) { descriptors.push_back(descriptor); }

private:
  void decode_header(details::ByteReader& reader);
  std::optional<std::string> decode_command(details::ByteReader& reader);
  void decode_descriptors(details::ByteReader& reader);
  std::string unsupported_command_text() const;
};

}  // namespace zq::vornik::lumora
