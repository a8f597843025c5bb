/*
 * Assembles big-endian integers and byte runs from a list, moving an offset that belongs to the
 * caller. Each read calls need() before touching the bytes and advances afterwards, so a
 * ShortInput leaves the offset at the start of the field that did not fit.
 */
#include "scte/byte_reader.h"

namespace zq::vornik::lumora::details {

ByteReader::ByteReader(const std::vector<uint8_t>& bytes, uint64_t& position,
                       const char* short_input_text)
    : bytes_(bytes), position_(position), short_input_text_(short_input_text) {}

uint64_t ByteReader::remaining() const {
  // The owner can move the offset past the end, where the unsigned subtraction would wrap to a
  // huge count.
  return position_ < bytes_.size() ? bytes_.size() - position_ : 0;
}

void ByteReader::need(uint64_t count) const {
  if (remaining() < count) {
    throw ShortInput(short_input_text_);
  }
}

uint8_t ByteReader::u8() {
  need(1);
  return bytes_[position_++];
}

uint16_t ByteReader::u16() {
  need(2);
  uint16_t value = static_cast<uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
  position_ += 2;
  return value;
}

uint32_t ByteReader::u32() {
  need(4);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    // The bytes 00 00 01 02 give 0x0102, which is 258.
    value = value << 8 | bytes_[position_ + i];
  }
  position_ += 4;
  return value;
}

uint64_t ByteReader::u40() {
  need(5);
  uint64_t value = 0;
  for (int i = 0; i < 5; ++i) {
    value = value << 8 | bytes_[position_ + i];
  }
  position_ += 5;
  return value;
}

std::vector<uint8_t> ByteReader::take(std::size_t count) {
  need(count);
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
  std::vector<uint8_t> run(first, first + static_cast<std::ptrdiff_t>(count));
  position_ += count;
  return run;
}

}  // namespace zq::vornik::lumora::details
