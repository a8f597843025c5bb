#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::vornik::lumora::details {

// Appends big-endian fields to a byte list; wider values are cut to the
// field's width, which is how the 33- and 40-bit clock fields wrap.
class ByteWriter {
public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value);
  void u32(uint32_t value);
  void u40(uint64_t value);
  void append(const std::vector<uint8_t>& run);
  void zeros(std::size_t count);

  std::size_t size() const { return out_.size(); }

private:
  std::vector<uint8_t>& out_;
};

}  // namespace zq::vornik::lumora::details
