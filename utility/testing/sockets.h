#pragma once

// Descriptor helpers shared by the base library's tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace utility::testing {

// A connected unix stream pair, both ends non-blocking and close-on-exec.
// With `tcp`, a connected pair over TCP loopback instead.
struct SocketPair {
  explicit SocketPair(bool tcp = false) {
    if (tcp) {
      connect_tcp();
    } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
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

 private:
  void connect_tcp() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener);
      throw std::runtime_error("tcp listener");
    }
    fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fds[1], reinterpret_cast<sockaddr*>(&address), length) == 0;
    fds[0] = connected ? accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (fds[0] < 0) throw std::runtime_error("tcp connect");
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
  }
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
