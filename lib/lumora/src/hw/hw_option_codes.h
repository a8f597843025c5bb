#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace zq::vornik::lumora {

// Option words of the hardware encoders' configuration (rate-control method,
// H.264 profile, level and constraint flags, target usage) and the Media SDK
// constants they stand for. Read-only; shared by both hardware encoders.
const std::unordered_map<std::string, int32_t>& hw_option_codes();

}  // namespace zq::vornik::lumora
