/*
 * Converts bytes to base64 text and back by way of a 24-bit group, which is three bytes or four
 * characters of six bits. Encoding pads a short last group with "=", while decoding stops at the
 * first character without a value and keeps the whole bytes gathered so far.
 */
#include "utility/base64.h"

#include <array>
#include <cstdint>

namespace utility {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time: 'A' maps to 0, '/' to 63, and characters outside the alphabet
// to -1.
constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values {};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr std::array<int8_t, 256> kValues = make_values();

}  // namespace

std::string base64_encode(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  size_t left = size - i;
  // One or two bytes remain and are placed at the top of the group. For "a" (0x61) the group is
  // 0x610000, whose first two sextets are 24 and 16, giving "YQ==".
  if (left > 0) {
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (left == 2) group |= uint32_t(bytes[i + 1]) << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::string base64_decode(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  // Taken as unsigned so that bytes above 127 index the table instead of going negative.
  for (unsigned char c : text) {
    int value = kValues[c];
    if (value < 0) break;
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes += static_cast<char>((group >> 16) & 0xff);
      bytes += static_cast<char>((group >> 8) & 0xff);
      bytes += static_cast<char>(group & 0xff);
      group = 0;
      count = 0;
    }
  }
  // Two characters carry 12 bits, so the low 4 are dropped: "YQ" gives 1552, and 1552 >> 4 is 97,
  // 'a'. Three carry 18 bits and lose 2. A single character has too few bits for a byte and adds
  // nothing.
  if (count == 2) {
    bytes += static_cast<char>((group >> 4) & 0xff);
  } else if (count == 3) {
    bytes += static_cast<char>((group >> 10) & 0xff);
    bytes += static_cast<char>((group >> 2) & 0xff);
  }
  return bytes;
}

}  // namespace utility
