#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::vornik::lumora {

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no
// final XOR) of bytes[first, end). An empty or inverted range gives
// 0xFFFFFFFF; an end beyond the buffer is cut to its size.
uint32_t splice_crc32(const std::vector<uint8_t>& bytes, std::size_t first, std::size_t end);

}  // namespace zq::vornik::lumora
