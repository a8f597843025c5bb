/*
 * Reads and writes "host:port" text and resolves host names to IPv4 socket addresses. HostResolver
 * does the lookup once in its constructor, and inet and to_address then build addresses for
 * whatever port is asked.
 */
#include "utility/host_port.h"

#include <errno.h>
#include <string.h>

#include <istream>
#include <ostream>
#include <stdexcept>

#include "utility/address.h"
#include "utility/os_error.h"

namespace utility {

// Splits at the first colon, so "db:5432" gives host "db" and port 5432.
void HostPort::parse(const char* text) {
  if (text == nullptr) throw std::invalid_argument("no host:port text");
  const char* colon = strchr(text, ':');
  if (colon == nullptr) throw std::invalid_argument(text);
  // Converted before any member is assigned: when stoi throws, the object keeps its old host and
  // port.
  int value = std::stoi(std::string(colon + 1));
  host.assign(text, colon);
  port = static_cast<uint16_t>(value);
}

HostPort HostPort::from_text(const char* text) {
  HostPort parsed;
  parsed.parse(text);
  return parsed;
}

std::ostream& operator<<(std::ostream& out, const HostPort& host_port) {
  return out << host_port.host << ':' << host_port.port;
}

std::istream& operator>>(std::istream& in, HostPort& host_port) {
  // getline consumes the colon but does not store it. If no number follows, the host is already
  // replaced, the port is unchanged, and the stream is left failed.
  if (std::getline(in, host_port.host, ':')) {
    int value = 0;
    if (in >> value) host_port.port = static_cast<uint16_t>(value);
  }
  return in;
}

HostResolver::HostResolver(const char* host) : buffer_(1024, 0) {
  if (host == nullptr) throw std::invalid_argument("no host name");
  hostent* result = nullptr;
  int resolver_error = 0;
  int status;
  // ERANGE means the buffer was too small, so it doubles from 1024 to 2048 and so on. The pointers
  // in entry_ lead into this buffer, which therefore has to be kept with it.
  while ((status = gethostbyname_r(host, &entry_, buffer_.data(), buffer_.size(), &result, &resolver_error)) == ERANGE) {
    buffer_.resize(buffer_.size() * 2, 0);
  }
  std::string what = std::string("gethostbyname_r ") + host;
  // Two error channels: system failures are reported by errno value, lookup failures by resolver
  // code.
  if (status != 0 && (resolver_error == 0 || resolver_error == NETDB_INTERNAL)) throw OSError(status, what);
  // A zero status with a null result also means that the name was not found.
  if (status != 0 || result == nullptr) {
    throw OSError::resolver(resolver_error != 0 ? resolver_error : HOST_NOT_FOUND, what);
  }
  // inet copies the first address into an IPv4 field, so one must exist and be of that family.
  if (entry_.h_addrtype != AF_INET || entry_.h_addr_list[0] == nullptr) {
    throw OSError::resolver(NO_ADDRESS, what);
  }
}

sockaddr_in HostResolver::inet(int port) const {
  sockaddr_in address {};
  address.sin_family = static_cast<sa_family_t>(entry_.h_addrtype);
  address.sin_port = htons(static_cast<uint16_t>(port));
  memcpy(&address.sin_addr, entry_.h_addr_list[0], sizeof address.sin_addr);
  return address;
}

void HostResolver::to_address(Address& out, int port) const {
  sockaddr_in address = inet(port);
  // Clears the whole storage, since sockaddr_in may fill only part of it.
  memset(&out.storage, 0, sizeof out.storage);
  memcpy(&out.storage, &address, sizeof address);
  out.length = sizeof address;
}

}  // namespace utility
