#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zq::vornik::lumora {

// Lowercase hex digits of the bytes; empty for a null pointer or a count
// of 0 or less.
std::string to_hex(const void* bytes, std::int32_t count);

// Sets the owner of a path; throws utility::OSError.
void chown_path(const std::string& path, std::uint32_t uid, std::uint32_t gid);

// mkdir -p with mode 0775 (less the umask); every directory created, and
// the final one in any case, gets the owner. Throws utility::OSError naming
// the directory that failed.
void make_directories(const std::filesystem::path& path, std::uint32_t uid, std::uint32_t gid);

}  // namespace zq::vornik::lumora
