#pragma once

namespace utility {

// The base library's branch name, "/" and its abbreviated 7-digit commit,
// fixed when the library is built.
extern const char* const library_version;

}  // namespace utility
