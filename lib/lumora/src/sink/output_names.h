#pragma once

#include <cstdint>
#include <string>

namespace zq::vornik::lumora {

// The URI with "_" and the wall-clock seconds inserted before the extension
// of its file name ("/rec/out.ts" -> "/rec/out_1700000000.ts"); a dot in a
// directory name is not an extension, and a name without one gets the
// suffix at its end.
std::string make_rotated_name(const std::string& uri);
std::string make_rotated_name(const std::string& uri, std::int64_t seconds);

// A rotated name that no existing file has: the timestamped form, with "-1",
// "-2", ... after the time when files of that second exist already.
std::string fresh_rotated_name(const std::string& uri);

// A path ("/...") or a "file:" URI.
bool is_local_file(const std::string& uri);

}  // namespace zq::vornik::lumora
