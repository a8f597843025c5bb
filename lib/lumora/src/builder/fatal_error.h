#pragma once

#include <string>

namespace zq::vornik::lumora::ovelan {

// A configuration the builder cannot turn into a pipeline: logs `text` at
// ERROR, gives the log two seconds to reach the operator and ends the
// process with status 1 without unwinding.
[[noreturn]] void fatal_config_error(const std::string& text);

}  // namespace zq::vornik::lumora::ovelan
