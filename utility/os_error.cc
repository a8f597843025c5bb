#include "utility/os_error.h"

#include <netdb.h>
#include <string.h>

#include <ostream>

namespace utility {

namespace {

std::string describe(int errno_value, const char* text) {
  std::string out = "errno=" + std::to_string(errno_value) + "(" + errno_text(errno_value) + ")";
  if (text != nullptr && *text != '\0') {
    out += ':';
    out += text;
  }
  return out;
}

}  // namespace

std::string errno_text(int errno_value) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(errno_value);
  return text;
}

OSError::OSError(int errno_value, const char* text)
    : std::runtime_error(describe(errno_value, text)), errno_value(errno_value) {}

OSError::OSError(int errno_value, const std::string& text) : OSError(errno_value, text.c_str()) {}

OSError::OSError(Formatted, int value, const std::string& what_text)
    : std::runtime_error(what_text), errno_value(value) {}

OSError OSError::resolver(int resolver_code, const std::string& text) {
  std::string out = "h_errno=" + std::to_string(resolver_code) + "(" + hstrerror(resolver_code) + ")";
  if (!text.empty()) out += ":" + text;
  return OSError(Formatted{}, resolver_code, out);
}

std::ostream& operator<<(std::ostream& out, const Errno& error) {
  return out << "error=" << error.value << "(" << errno_text(error.value) << ")";
}

}  // namespace utility
