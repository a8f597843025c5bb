/*
 * Looks up the high and then the low four bits of each byte in a digit table, so 0x3F becomes
 * "3f", or "3F" with `upper`.
 */
#include "scte/hex_text.h"

namespace zq::vornik::lumora::details {

std::string hex_text(const std::vector<uint8_t>& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

}  // namespace zq::vornik::lumora::details
