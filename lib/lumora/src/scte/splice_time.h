#pragma once

#include <cstdint>
#include <iosfwd>

namespace zq::vornik::lumora {

namespace details {
class ByteReader;
class ByteWriter;
}  // namespace details

// Times and durations are counts of the 90 kHz clock; the wire carries 33 bits.
struct SpliceTime {
  uint8_t time_specified_flag = 0;
  uint64_t pts_time = 0;
};

struct BreakDuration {
  uint8_t auto_return = 0;
  uint64_t duration = 0;
};

// In a segmentation descriptor pts_time carries the component's pts_offset.
struct SpliceComponent {
  uint8_t component_tag = 0;
  uint8_t time_specified_flag = 0;
  uint64_t pts_time = 0;
};

// Two lines: the auto_return flag and the duration in hexadecimal and in
// seconds. Leaves the stream switched to hexadecimal integers.
std::ostream& print_break_duration(std::ostream& out, const BreakDuration& duration);

namespace details {

// splice_time(): 1 byte when no time is specified, 5 bytes otherwise. A
// missing time leaves pts_time as it was.
void decode_splice_time(ByteReader& reader, SpliceTime& time);
void encode_splice_time(ByteWriter& writer, const SpliceTime& time);

// break_duration(): auto_return, 6 reserved bits and the 33-bit duration.
void decode_break_duration(ByteReader& reader, BreakDuration& duration);
void encode_break_duration(ByteWriter& writer, const BreakDuration& duration);

// The 1-bit flag followed by 6 reserved 1s and bit 32 of a 33-bit value, then
// its low 32 bits.
void encode_flag_and_33_bits(ByteWriter& writer, uint8_t flag, uint64_t value);

}  // namespace details
}  // namespace zq::vornik::lumora
