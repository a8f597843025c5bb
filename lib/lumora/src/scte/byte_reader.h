#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zq::vornik::lumora::details {

// Raised when a field would be read beyond the end of the input; its text is
// the one the owner of the reader chose for a short input.
class ShortInput : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Big-endian reader over a byte list that advances its owner's read offset
// and never reads past the end: every read checks the remaining length first.
class ByteReader {
public:
  ByteReader(const std::vector<uint8_t>& bytes, uint64_t& position, const char* short_input_text);

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u40();
  std::vector<uint8_t> take(std::size_t count);

  uint64_t remaining() const;
  uint64_t position() const { return position_; }

private:
  void need(uint64_t count) const;

  const std::vector<uint8_t>& bytes_;
  uint64_t& position_;
  const char* short_input_text_;
};

}  // namespace zq::vornik::lumora::details
