#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <iosfwd>
#include <string>

namespace utility {

// A socket address with its meaningful length: a unix socket path or an
// IPv4 host and port. Configuration writes it as "/path", "unix:path",
// "tcp:host:port" or "host:port".
class Address {
 public:
  static constexpr size_t kMaxUnixPath = sizeof(sockaddr_un::sun_path) - 1;

  Address();
  // Same as parse(text).
  explicit Address(const char* text);
  explicit Address(const std::string& text);

  // A path longer than kMaxUnixPath raises std::runtime_error.
  void unix_path(const char* path);
  // host:port text, resolved to IPv4.
  void inet(const char* text);
  void inet(const std::string& text);
  void inet(const char* host, int port);
  // "/..." and "unix:..." are unix paths, "tcp:..." and anything else host:port.
  void parse(const char* text);
  void parse(const std::string& text);
  // An address returned by accept, getsockname or getpeername.
  void assign(const sockaddr* address, socklen_t address_length);

  // Nothing for an unnamed socket (length 2 or less) or an unknown family.
  static void print(std::ostream& out, const Address& address);
  std::string to_string() const;

  sa_family_t family() const { return storage.generic.sa_family; }
  const sockaddr* sockaddr_ptr() const { return &storage.generic; }
  sockaddr* sockaddr_ptr() { return &storage.generic; }
  socklen_t socklen() const { return static_cast<socklen_t>(length); }

  union Storage {
    sockaddr generic;
    sockaddr_un un;
    sockaddr_in in;
  } storage;
  size_t length;
};

std::ostream& operator<<(std::ostream& out, const Address& address);

// The printed form of a bare address: path, dotted address:port, or nothing.
// `length` is the address's size as the system reported it: an unnamed unix
// peer comes back with the family alone and whatever bytes the buffer held.
void print_sockaddr(std::ostream& out, const sockaddr* address, socklen_t length);

}  // namespace utility
