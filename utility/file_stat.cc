/*
 * Wraps the stat calls so that failure becomes an OSError carrying errno and the call with its
 * argument, such as "fstat(-1)". The string overloads forward to the pointer ones.
 */
#include "utility/file_stat.h"

#include <errno.h>

#include "utility/os_error.h"

namespace utility {

struct stat fstat_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) < 0) throw OSError(errno, "fstat(" + std::to_string(fd) + ")");
  return info;
}

struct stat stat_file(const char* path) {
  struct stat info {};
  if (::stat(path, &info) < 0) throw OSError(errno, std::string("stat(") + path + ")");
  return info;
}

struct stat stat_file(const std::string& path) { return stat_file(path.c_str()); }

// Unlike stat_file, describes a symbolic link itself rather than the file it points to.
struct stat lstat_file(const char* path) {
  struct stat info {};
  if (::lstat(path, &info) < 0) throw OSError(errno, std::string("lstat(") + path + ")");
  return info;
}

struct stat lstat_file(const std::string& path) { return lstat_file(path.c_str()); }

}  // namespace utility
