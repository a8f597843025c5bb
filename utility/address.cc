/*
 * Turns address text or a sockaddr from the system into a stored socket address, and prints it
 * back. parse picks unix_path or inet by prefix; host text is split by HostPort and then resolved
 * by HostResolver, which is given the object to fill. storage and length belong together: printing
 * relies on length to know how much of storage may be read.
 */
#include "utility/address.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "utility/host_port.h"

namespace utility {

Address::Address() : length(0) { memset(&storage, 0, sizeof storage); }

Address::Address(const char* text) : Address() { parse(text); }

Address::Address(const std::string& text) : Address() { parse(text.c_str()); }

// Both checks come before storage is touched, so a refused path leaves the earlier address intact.
// The terminating NUL is copied but not counted in length: "/run/x.sock" gives 2 + 11 = 13.
void Address::unix_path(const char* path) {
  if (path == nullptr) throw std::invalid_argument("no socket path");
  size_t path_length = strlen(path);
  if (path_length > kMaxUnixPath) throw std::runtime_error(std::string("Local socket path too long: ") + path);
  memset(&storage, 0, sizeof storage);
  storage.un.sun_family = AF_UNIX;
  memcpy(storage.un.sun_path, path, path_length + 1);
  length = offsetof(sockaddr_un, sun_path) + path_length;
}

void Address::inet(const char* text) {
  HostPort host_port;
  host_port.parse(text);
  inet(host_port.host.c_str(), host_port.port);
}

void Address::inet(const std::string& text) { inet(text.c_str()); }

void Address::inet(const char* host, int port) {
  HostResolver resolver(host);
  resolver.to_address(*this, port);
}

void Address::parse(const char* text) {
  if (text == nullptr) throw std::invalid_argument("no address text");
  if (text[0] == '/') {
    unix_path(text);
  } else if (strncmp(text, "unix:", 5) == 0) {
    unix_path(text + 5);
  } else if (strncmp(text, "tcp:", 4) == 0) {
    inet(text + 4);
  } else {
    inet(text);
  }
}

void Address::parse(const std::string& text) { parse(text.c_str()); }

void Address::assign(const sockaddr* address, socklen_t address_length) {
  memset(&storage, 0, sizeof storage);
  // Clamped so that a reported length larger than storage cannot copy past its end; length then
  // holds what was copied, not what was reported.
  size_t copied = std::min(static_cast<size_t>(address_length), sizeof storage);
  memcpy(&storage, address, copied);
  length = copied;
}

void print_sockaddr(std::ostream& out, const sockaddr* address, socklen_t length) {
  if (length < sizeof(sa_family_t)) return;
  if (address->sa_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(address);
    // Both terms are capped by length, so the unsigned subtraction cannot wrap: a length of 8
    // leaves 6 bytes of path, a length of 2 leaves none.
    const size_t path_room = std::min(static_cast<size_t>(length), sizeof(sockaddr_un)) -
                             std::min(static_cast<size_t>(length), offsetof(sockaddr_un, sun_path));
    out.write(un->sun_path, static_cast<std::streamsize>(strnlen(un->sun_path, path_room)));
  } else if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    // sin_addr is in network order, so its bytes already stand in printing order; only the port
    // needs converting.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    out << int(bytes[0]) << '.' << int(bytes[1]) << '.' << int(bytes[2]) << '.' << int(bytes[3]) << ':'
        << ntohs(in->sin_port);
  }
}

void Address::print(std::ostream& out, const Address& address) {
  // Stops a default-constructed address (length 0) and one that holds the family alone (length 2).
  if (address.length <= offsetof(sockaddr_un, sun_path)) return;
  print_sockaddr(out, &address.storage.generic, static_cast<socklen_t>(address.length));
}

std::string Address::to_string() const {
  std::ostringstream out;
  print(out, *this);
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const Address& address) {
  Address::print(out, address);
  return out;
}

}  // namespace utility
