#pragma once

// Descriptor helpers shared by the base library's tests.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace utility::testing {

// A connected unix stream pair, both ends non-blocking and close-on-exec.
struct SocketPair {
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair");
    }
  }
  ~SocketPair() {
    close_end(0);
    close_end(1);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  void close_end(int end) {
    if (fds[end] >= 0) ::close(fds[end]);
    fds[end] = -1;
  }
  // Hands one end to an owner that closes it.
  int release(int end) {
    const int fd = fds[end];
    fds[end] = -1;
    return fd;
  }
  void small_send_buffer(int end, int bytes = 4096) {
    setsockopt(fds[end], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }

  int fds[2] = {-1, -1};
};

// Everything readable now from a non-blocking descriptor.
inline std::string read_available(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// A pattern that shows misplaced or repeated bytes.
inline std::string pattern(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed + i / 251) % 26);
  return out;
}

}  // namespace utility::testing
