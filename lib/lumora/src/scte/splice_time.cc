/*
 * Prints break durations and converts splice times and break durations to and from their wire
 * form. Both use one five-byte layout, a flag bit and a 33-bit count, so a pair of helpers packs
 * and unpacks the count while the callers deal with the flag.
 */
#include "scte/splice_time.h"

#include <ostream>

#include "scte/byte_reader.h"
#include "scte/byte_writer.h"

namespace zq::vornik::lumora {

std::ostream& print_break_duration(std::ostream& out, const BreakDuration& duration) {
  out << "Auto Return = " << static_cast<bool>(duration.auto_return) << "\n";
  out << "Break Duration = 0x" << std::hex << duration.duration << ", ";
  out.precision(6);
  // 2700000 ticks print as 0x2932E0 and 30 sec. Resetting to defaultfloat drops a fixed or
  // scientific mode set on the stream earlier.
  out << std::defaultfloat << static_cast<double>(duration.duration) / 90000.0;
  return out << " sec\n";
}

namespace details {

namespace {

uint64_t read_flag_and_33_bits(ByteReader& reader, uint8_t first) {
  // The caller has already consumed the first byte to test its flag, so it is passed in for bit
  // 32.
  return static_cast<uint64_t>(first & 0x01) << 32 | reader.u32();
}

}  // namespace

void encode_flag_and_33_bits(ByteWriter& writer, uint8_t flag, uint64_t value) {
  // Flag 1 with 0x123456789 gives the byte 0xFF, then 0x23456789. Bits above bit 32 are dropped.
  writer.u8(static_cast<uint8_t>((flag & 1) << 7 | 0x7E | ((value >> 32) & 1)));
  writer.u32(static_cast<uint32_t>(value));
}

void decode_splice_time(ByteReader& reader, SpliceTime& time) {
  uint8_t first = reader.u8();
  time.time_specified_flag = first >> 7;
  if (time.time_specified_flag) {
    time.pts_time = read_flag_and_33_bits(reader, first);
  }
}

void encode_splice_time(ByteWriter& writer, const SpliceTime& time) {
  if (time.time_specified_flag) {
    // A literal 1 is passed because the helper keeps just the lowest bit, while the test above
    // accepts any nonzero flag.
    encode_flag_and_33_bits(writer, 1, time.pts_time);
  } else {
    writer.u8(0x7F);
  }
}

void decode_break_duration(ByteReader& reader, BreakDuration& duration) {
  uint8_t first = reader.u8();
  duration.auto_return = first >> 7;
  duration.duration = read_flag_and_33_bits(reader, first);
}

void encode_break_duration(ByteWriter& writer, const BreakDuration& duration) {
  encode_flag_and_33_bits(writer, duration.auto_return, duration.duration);
}

}  // namespace details
}  // namespace zq::vornik::lumora
