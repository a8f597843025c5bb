/*
 * Decides whether a socket file is abandoned by trying to connect to it, and unlinks it only after
 * the kernel refuses the connection. The checks on file type and path length run before any socket
 * is opened, and each exit that returns false leaves the file in place.
 */
#include "monitor/stale_unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utility/logger.h"
#include "utility/os_error.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("ovelan");

bool remove_stale_unix_socket(const std::string& path) {
  struct stat info;
  // lstat judges a symbolic link as itself, so a link that points to a socket stays.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, which the copy below includes.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  // Only a refused connection proves that nobody listens; a full backlog or
  // a permission problem says nothing about the owner being gone.
  if (error != ECONNREFUSED) return false;
  if (::unlink(path.c_str()) != 0) {
    ULOG_WARNING(log_group) << "Cannot remove stale socket " << path << utility::logger::Key("error")
                            << utility::Errno(errno);
    return false;
  }
  ULOG_NOTICE(log_group) << "Removed stale socket " << path;
  return true;
}

}  // namespace zq::vornik::lumora
