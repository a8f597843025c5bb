#pragma once

#include <cstdint>

namespace zq::vornik::lumora {

// Wall-clock time since the Unix epoch.
std::int64_t now_us();
double now_seconds();

}  // namespace zq::vornik::lumora
