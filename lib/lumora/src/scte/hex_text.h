#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::vornik::lumora::details {

// Two hexadecimal digits per byte, no separator and no prefix.
std::string hex_text(const std::vector<uint8_t>& bytes, bool upper);

}  // namespace zq::vornik::lumora::details
