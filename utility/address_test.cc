/*
 * Checks Address against text, raw bytes and the system's own answers: which family and length
 * each text form gives, which exception each bad text raises, and what is printed back. Some rows
 * look up localhost and a name that should not exist, so they depend on the machine's resolver,
 * and one test binds a real loopback socket.
 */
#include "utility/address.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>

#include <sstream>
#include <stdexcept>

#include "utility/os_error.h"

namespace utility {
namespace {

// Unix lengths are 2 bytes of family plus the path without its NUL; 16 is sizeof(sockaddr_in).
// Port 70000 does not fit in 16 bits and keeps its remainder, 70000 - 65536 = 4464.
TEST(AddressTest, ParsesEveryTextForm) {
  struct Case {
    const char* text;
    sa_family_t family;
    size_t length;
    const char* printed;
  } cases[] = {
      {"/run/x.sock", AF_UNIX, 2 + 11, "/run/x.sock"},
      {"unix:/run/x.sock", AF_UNIX, 2 + 11, "/run/x.sock"},
      {"unix:relative.sock", AF_UNIX, 2 + 13, "relative.sock"},
      {"tcp:127.0.0.1:8080", AF_INET, 16, "127.0.0.1:8080"},
      {"127.0.0.1:8080", AF_INET, 16, "127.0.0.1:8080"},
      {"localhost:554", AF_INET, 16, "127.0.0.1:554"},
      {"0.0.0.0:70000", AF_INET, 16, "0.0.0.0:4464"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Address address(c.text);
    EXPECT_EQ(address.family(), c.family);
    EXPECT_EQ(address.length, c.length);
    EXPECT_EQ(address.to_string(), c.printed);
  }
}

// The comparisons span the whole union, so they also cover the unused tail, which matches because
// storage is zeroed before it is filled.
TEST(AddressTest, UnixAndTcpPrefixesGiveSameBytesAsBareForms) {
  Address with_prefix("unix:/run/x.sock"), bare("/run/x.sock");
  ASSERT_EQ(with_prefix.length, bare.length);
  EXPECT_EQ(memcmp(&with_prefix.storage, &bare.storage, sizeof bare.storage), 0);

  Address tcp("tcp:127.0.0.1:8080"), plain("127.0.0.1:8080");
  ASSERT_EQ(tcp.length, 16u);
  EXPECT_EQ(memcmp(&tcp.storage, &plain.storage, sizeof plain.storage), 0);
  EXPECT_EQ(ntohs(tcp.storage.in.sin_port), 8080);
  EXPECT_EQ(ntohl(tcp.storage.in.sin_addr.s_addr), INADDR_LOOPBACK);
}

// sun_path has 108 bytes, one of them for the NUL. The slash and 106 letters make the longest
// accepted path; one more letter is refused.
TEST(AddressTest, UnixPathLimitIs107Characters) {
  std::string longest = "/" + std::string(106, 'p');
  Address accepted;
  accepted.unix_path(longest.c_str());
  EXPECT_EQ(accepted.length, 2 + 107u);
  EXPECT_EQ(accepted.to_string(), longest);

  std::string too_long = longest + "q";
  try {
    Address(too_long.c_str());
    FAIL() << "accepted a 108-character path";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Local socket path too long: " + too_long);
  }
}

// "unix" without its colon is read as host:port, and "tcp:/run/x.sock" is not retried as a path.
// 99999999999 overflows the int that stoi returns, whereas 70000 in the test above fits.
TEST(AddressTest, BadTextsRaiseClearErrorsWithoutFallingBack) {
  struct Case {
    const char* text;
    const char* kind;
    const char* what_contains;
  } cases[] = {
      {"localhost", "invalid_argument", "localhost"},
      {"unix", "invalid_argument", "unix"},
      {"host:abc", "invalid_argument", "stoi"},
      {"tcp:host:99999999999", "out_of_range", "stoi"},
      {"tcp:/run/x.sock", "invalid_argument", "/run/x.sock"},
      {"no-such-host.invalid:80", "OSError", "gethostbyname_r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string kind, what;
    try {
      Address address(c.text);
      // Reached only when the constructor accepts the text; "none" matches no row, so an accepted
      // text fails the check below.
      kind = "none";
    } catch (const OSError& e) {
      kind = "OSError";
      what = e.what();
    } catch (const std::invalid_argument& e) {
      kind = "invalid_argument";
      what = e.what();
    } catch (const std::out_of_range& e) {
      kind = "out_of_range";
      what = e.what();
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_NE(what.find(c.what_contains), std::string::npos) << what;
  }
}

TEST(AddressTest, MissingTextIsRefusedNotDereferenced) {
  Address address;
  EXPECT_THROW(address.parse(static_cast<const char*>(nullptr)), std::invalid_argument);
  EXPECT_THROW(address.unix_path(nullptr), std::invalid_argument);
  EXPECT_THROW(address.inet(static_cast<const char*>(nullptr)), std::invalid_argument);
  EXPECT_THROW(address.inet(nullptr, 80), std::invalid_argument);
  // The refused calls leave length at 0, as the constructor set it.
  EXPECT_EQ(address.length, 0u);
}

TEST(AddressTest, PrintsNothingForUnnamedOrUnknownAddresses) {
  Address unnamed;
  unnamed.storage.un.sun_family = AF_UNIX;
  unnamed.length = 2;
  EXPECT_EQ(unnamed.to_string(), "");

  // A length of 28 passes the guard in Address::print, so the empty text here comes from
  // print_sockaddr, which has no branch for this family.
  Address other;
  other.storage.generic.sa_family = AF_INET6;
  other.length = 28;
  EXPECT_EQ(other.to_string(), "");

  Address inet;
  inet.inet("10.0.0.5", 554);
  std::ostringstream out;
  out << inet;
  EXPECT_EQ(out.str(), "10.0.0.5:554");
}

TEST(AddressTest, PrintsAddressesTheSystemReturns) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Port 0 lets the system choose a free port, so the expected text is built from what getsockname
  // reports.
  Address loopback("127.0.0.1:0");
  ASSERT_EQ(bind(fd, loopback.sockaddr_ptr(), loopback.socklen()), 0);
  sockaddr_in bound {};
  socklen_t size = sizeof bound;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  close(fd);

  std::ostringstream bare;
  print_sockaddr(bare, reinterpret_cast<const sockaddr*>(&bound), size);
  EXPECT_EQ(bare.str(), "127.0.0.1:" + std::to_string(ntohs(bound.sin_port)));

  Address assigned;
  assigned.assign(reinterpret_cast<const sockaddr*>(&bound), size);
  EXPECT_EQ(assigned.length, 16u);
  EXPECT_EQ(assigned.to_string(), bare.str());
}

TEST(AddressTest, UnnamedUnixPeerPrintsNoStaleBytes) {
  // What accept and getpeername report for a client that never bound a
  // name: the family alone, the rest of the buffer untouched.
  sockaddr_un peer;
  // The filler leaves no NUL in sun_path, so reading past the reported length would show up as x's
  // in the text.
  memset(&peer, 'x', sizeof peer);
  peer.sun_family = AF_UNIX;
  std::ostringstream text;
  print_sockaddr(text, reinterpret_cast<const sockaddr*>(&peer), sizeof(sa_family_t));
  EXPECT_EQ(text.str(), "");

  // A named path is bounded by the reported length, not by a NUL that may
  // be missing.
  memcpy(peer.sun_path, "/tmp/s", 6);
  // The family takes 2 bytes, so a length of 8 leaves 6 for the path; the byte after "/tmp/s" is
  // still an 'x' and must not be printed.
  std::ostringstream named;
  print_sockaddr(named, reinterpret_cast<const sockaddr*>(&peer), offsetof(sockaddr_un, sun_path) + 6);
  EXPECT_EQ(named.str(), "/tmp/s");
}

}  // namespace
}  // namespace utility
