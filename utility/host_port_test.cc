/*
 * Checks the text form of an endpoint and the IPv4 lookup by comparing stored fields, printed
 * forms and error texts with fixed expectations. The HostPort cases go through from_text, parse
 * and the stream operators and need no network. The HostResolver cases use the system's name
 * lookup, so their outcome also depends on the resolver setup of the machine.
 */
#include "utility/host_port.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "utility/address.h"
#include "utility/os_error.h"

namespace utility {
namespace {

TEST(HostPortTest, ParsesHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    // The stored port is the number modulo 65536: 70000 - 65536 = 4464, and -1 becomes 65535.
    uint16_t port;
  } cases[] = {
      {"localhost:8080", "localhost", 8080},
      {":80", "", 80},
      {"h: 80", "h", 80},
      {"h:80x", "h", 80},
      {"h:80:90", "h", 80},
      {"h:70000", "h", 4464},
      {"h:-1", "h", 65535},
      {"10.0.0.5:554", "10.0.0.5", 554},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HostPort parsed = HostPort::from_text(c.text);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
}

TEST(HostPortTest, BadTextRaisesClearErrors) {
  // Joins the exception type and its text into one string, so a single comparison checks both.
  auto message_of = [](const char* text) -> std::string {
    try {
      HostPort::from_text(text);
    } catch (const std::invalid_argument& e) {
      return std::string("invalid_argument:") + e.what();
    } catch (const std::out_of_range& e) {
      return std::string("out_of_range:") + e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message_of("localhost"), "invalid_argument:localhost");
  EXPECT_EQ(message_of("h:x"), "invalid_argument:stoi");
  EXPECT_EQ(message_of("h:"), "invalid_argument:stoi");
  // This number does not fit an int, so std::stoi itself fails, while 70000 above fits and is only
  // cut to 16 bits.
  EXPECT_EQ(message_of("h:99999999999"), "out_of_range:stoi");
}

TEST(HostPortTest, FailedParseLeavesRecordUnchanged) {
  HostPort record("keep", 7);
  // The host part is well formed, so the checks below fail if parse stores it before the port has
  // converted.
  EXPECT_THROW(record.parse("other:x"), std::invalid_argument);
  EXPECT_EQ(record.host, "keep");
  EXPECT_EQ(record.port, 7);
}

TEST(HostPortTest, StreamsRoundTrip) {
  std::ostringstream out;
  out << HostPort("media.example", 1935);
  EXPECT_EQ(out.str(), "media.example:1935");

  std::istringstream in("media.example:1935 rest");
  HostPort read;
  in >> read;
  EXPECT_TRUE(in);
  EXPECT_EQ(read.host, "media.example");
  EXPECT_EQ(read.port, 1935);

  std::istringstream no_port("host:abc");
  HostPort partial;
  no_port >> partial;
  EXPECT_FALSE(no_port);
  // Unlike parse, stream extraction keeps the host it read before the port failed.
  EXPECT_EQ(partial.host, "host");
}

TEST(HostResolverTest, ResolvesDottedAddressAndLocalhost) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    HostResolver resolver(host);
    sockaddr_in address = resolver.inet(8080);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), 8080);
    // INADDR_LOOPBACK is in host byte order, hence ntohl.
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  }
}

TEST(HostResolverTest, ToAddressFillsSixteenBytesAndKeepsLowPortBits) {
  Address out;
  // The temporary resolver is gone after this statement, so out must hold its own copy of the
  // address.
  HostResolver("10.1.2.3").to_address(out, 70000);
  EXPECT_EQ(out.length, 16u);
  EXPECT_EQ(out.family(), AF_INET);
  EXPECT_EQ(out.to_string(), "10.1.2.3:4464");
}

TEST(HostResolverTest, UnknownHostRaisesResolverError) {
  try {
    // The .invalid top-level domain is reserved and never resolves.
    HostResolver resolver("no-such-host.invalid");
    FAIL() << "resolved an .invalid name";
  } catch (const OSError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("gethostbyname_r"), std::string::npos) << text;
    EXPECT_NE(text.find("no-such-host.invalid"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace utility
