#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace utility {

// The system's description of an errno value (strerror_r), never empty.
std::string errno_text(int errno_value);

// A failed system call: the errno and what was being done, e.g.
// errno=98(Address already in use):bind 0.0.0.0:8080
class OSError : public std::runtime_error {
 public:
  OSError(int errno_value, const char* text);
  OSError(int errno_value, const std::string& text);

  // A resolver failure carries the resolver's own code (h_errno), which is
  // no errno: its text comes from hstrerror, so a lookup failure never
  // reads as an unrelated system error.
  static OSError resolver(int resolver_code, const std::string& text);

  int errno_value;

 private:
  struct Formatted {};
  OSError(Formatted, int value, const std::string& what_text);
};

// An errno value as it appears in log records: error=111(Connection refused)
struct Errno {
  explicit Errno(int value) : value(value) {}
  int value;
};

std::ostream& operator<<(std::ostream& out, const Errno& error);

}  // namespace utility
