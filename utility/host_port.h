#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace utility {

class Address;

// The host:port text form of a TCP endpoint.
struct HostPort {
  HostPort() = default;
  HostPort(std::string host, uint16_t port) : host(std::move(host)), port(port) {}

  // host is the text before the first ":"; the port is read after it as by
  // std::stoi (leading blanks allowed, trailing characters ignored) and its
  // low 16 bits are kept. No ":" raises std::invalid_argument with the whole
  // text; a bad port raises std::invalid_argument / std::out_of_range "stoi".
  void parse(const char* text);
  static HostPort from_text(const char* text);

  std::string host;
  uint16_t port = 0;
};

std::ostream& operator<<(std::ostream& out, const HostPort& host_port);
// Reads the host up to ":" (consumed), then the port as a decimal number.
std::istream& operator>>(std::istream& in, HostPort& host_port);

// Resolves one host name (or dotted address) to IPv4 at construction with
// the reentrant resolver; the entry stays valid while the resolver lives.
class HostResolver {
 public:
  explicit HostResolver(const char* host);
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // The first resolved address with the low 16 bits of port.
  sockaddr_in inet(int port) const;
  void to_address(Address& out, int port) const;

  const hostent& entry() const { return entry_; }

 private:
  std::vector<char> buffer_;
  hostent entry_ {};
};

}  // namespace utility
