#include "utility/os_error.h"

#include <errno.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <sstream>

namespace utility {
namespace {

TEST(OSErrorTest, TextNamesErrnoSystemMessageAndWhatFailed) {
  struct Case {
    int error;
    std::string text;
    std::string expected;
  } cases[] = {
      {ENOENT, "opening /x", "errno=2(No such file or directory):opening /x"},
      {EADDRINUSE, "bind 0.0.0.0:8080", "errno=98(Address already in use):bind 0.0.0.0:8080"},
      {EPIPE, "", "errno=32(Broken pipe)"},
  };
  for (const auto& c : cases) {
    OSError from_string(c.error, c.text);
    OSError from_chars(c.error, c.text.c_str());
    EXPECT_EQ(from_string.what(), c.expected);
    EXPECT_EQ(from_chars.what(), c.expected);
    EXPECT_EQ(from_string.errno_value, c.error);
  }
}

TEST(OSErrorTest, IsARuntimeErrorForCallersThatCatchThat) {
  try {
    throw OSError(EPIPE, "send");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "errno=32(Broken pipe):send");
  }
}

TEST(OSErrorTest, ResolverFailureUsesResolverText) {
  OSError error = OSError::resolver(HOST_NOT_FOUND, "gethostbyname_r nosuch");
  EXPECT_EQ(error.errno_value, HOST_NOT_FOUND);
  EXPECT_EQ(std::string(error.what()), std::string("h_errno=1(") + hstrerror(HOST_NOT_FOUND) + "):gethostbyname_r nosuch");
  // errno 1 would read "Operation not permitted", which is what must not happen.
  EXPECT_EQ(std::string(error.what()).find("Operation not permitted"), std::string::npos);
}

TEST(ErrnoTest, PrintsAsLogField) {
  struct Case {
    int value;
    const char* expected;
  } cases[] = {
      {ECONNREFUSED, "error=111(Connection refused)"},
      {EAGAIN, "error=11(Resource temporarily unavailable)"},
      {0, "error=0(Success)"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    out << Errno(c.value);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(ErrnoTest, UnknownValueStillHasText) {
  std::ostringstream out;
  out << Errno(99999);
  EXPECT_EQ(out.str(), "error=99999(Unknown error 99999)");
}

}  // namespace
}  // namespace utility
