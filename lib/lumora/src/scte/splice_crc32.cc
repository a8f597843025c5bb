/*
 * Computes the section checksum one byte at a time from a 256-entry table built at compile time,
 * so a call needs no set-up and shares only constant data.
 */
#include "scte/splice_crc32.h"

#include <algorithm>
#include <array>

namespace zq::vornik::lumora {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t splice_crc32(const std::vector<uint8_t>& bytes, std::size_t first, std::size_t end) {
  end = std::min(end, bytes.size());
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = first; i < end; ++i) {
    // The register's top byte, XORed with the input byte, picks the table entry.
    crc = crc << 8 ^ kTable[(crc >> 24 ^ bytes[i]) & 0xFF];
  }
  return crc;
}

}  // namespace zq::vornik::lumora
