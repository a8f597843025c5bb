#pragma once

#include <string>

namespace zq::vornik::lumora::details {

// open(2) with mode 0644, repeated at once on EINTR and EAGAIN; any other
// failure throws utility::OSError "Error opening <path>".
int open_retrying(const std::string& path, int flags);

// How an inherited descriptor is named in error texts: "<fd=N>".
std::string descriptor_name(int descriptor);

}  // namespace zq::vornik::lumora::details
