/*
 * Splits integers into bytes, most significant first, and appends them to a list that the caller
 * owns.
 */
#include "scte/byte_writer.h"

namespace zq::vornik::lumora::details {

void ByteWriter::u16(uint16_t value) {
  out_.push_back(static_cast<uint8_t>(value >> 8));
  out_.push_back(static_cast<uint8_t>(value));
}

void ByteWriter::u32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out_.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void ByteWriter::u40(uint64_t value) {
  // Starting at 32 yields five bytes and drops bits 40 and up: 0x0123456789 goes out as 01 23 45
  // 67 89.
  for (int shift = 32; shift >= 0; shift -= 8) {
    out_.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void ByteWriter::append(const std::vector<uint8_t>& run) {
  out_.insert(out_.end(), run.begin(), run.end());
}

void ByteWriter::zeros(std::size_t count) {
  out_.insert(out_.end(), count, 0);
}

}  // namespace zq::vornik::lumora::details
