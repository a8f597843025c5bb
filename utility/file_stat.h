#pragma once

#include <sys/stat.h>

#include <string>

// stat family calls that raise utility::OSError naming the call and target.
namespace utility {

struct stat fstat_fd(int fd);
struct stat stat_file(const char* path);
struct stat stat_file(const std::string& path);
struct stat lstat_file(const char* path);
struct stat lstat_file(const std::string& path);

}  // namespace utility
