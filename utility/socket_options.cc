/*
 * Wraps fcntl, ioctl and socket option calls so that callers see either success or an OSError
 * naming the descriptor and option. System calls go through retry_eintr, and the setters built on
 * setsockopt share set_option, which takes a list of errno values to ignore. Failure handling
 * reads errno, so nothing that could change it may come between the failed call and the check.
 */
#include "utility/socket_options.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string>

#include "utility/os_error.h"

namespace utility {

namespace {

[[noreturn]] void fail(int fd, const char* option) {
  throw OSError(errno, "fd=" + std::to_string(fd) + ":" + option);
}

bool tolerated(std::initializer_list<int> errors) {
  for (int e : errors)
    if (errno == e) return true;
  return false;
}

template <class Call>
int retry_eintr(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

void set_option(int fd, int level, int name, const void* value, socklen_t size, const char* option,
                std::initializer_list<int> ignored) {
  // The ignore list is consulted only after a failure, while errno still belongs to setsockopt.
  if (retry_eintr([&] { return setsockopt(fd, level, name, value, size); }) < 0 && !tolerated(ignored)) {
    fail(fd, option);
  }
}

}  // namespace

void set_nonblocking(int fd) {
  // F_SETFL replaces the status flags as a whole, so the current ones are read first and
  // O_NONBLOCK is added to them.
  int flags = retry_eintr([&] { return fcntl(fd, F_GETFL); });
  if (flags < 0) fail(fd, "fcntl(O_NONBLOCK)");
  if (flags & O_NONBLOCK) return;
  if (retry_eintr([&] { return fcntl(fd, F_SETFL, flags | O_NONBLOCK); }) < 0) fail(fd, "fcntl(O_NONBLOCK)");
}

void set_cloexec(int fd) {
  if (retry_eintr([&] { return fcntl(fd, F_SETFD, FD_CLOEXEC); }) < 0) fail(fd, "fcntl(FD_CLOEXEC)");
}

int64_t outq_size(int fd) {
  int queued = 0;
  if (retry_eintr([&] { return ioctl(fd, SIOCOUTQ, &queued); }) < 0) {
    // A pipe or file answers ENOTTY to this ioctl: it has no send queue either.
    if (errno == ENOTSOCK || errno == ENOTTY) return 0;
    fail(fd, "ioctl(SIOCOUTQ)");
  }
  return queued;
}

// The return type needs the struct keyword because this function's name hides the type. Only
// ENOTSOCK gives the zeroed result; other errors are raised.
struct ::tcp_info tcp_info(int fd) {
  struct ::tcp_info info {};
  socklen_t size = sizeof info;
  if (retry_eintr([&] { return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size); }) < 0) {
    if (errno == ENOTSOCK) return {};
    fail(fd, "getsockopt(TCP_INFO)");
  }
  return info;
}

// With on set to 0 the seconds have no effect; with on set and 0 seconds, closing a TCP socket
// resets the connection.
void set_linger(int fd, int on, int seconds) {
  linger value{on, seconds};
  set_option(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value, "SO_LINGER", {ENOTSOCK});
}

void set_nodelay(int fd, int on) {
  set_option(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, "TCP_NODELAY", {ENOTSOCK});
}

void set_tcp_cork(int fd, int on) {
  set_option(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on, "TCP_CORK", {ENOTSOCK, EOPNOTSUPP, EAFNOSUPPORT});
}

}  // namespace utility
