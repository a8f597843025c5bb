#include "utility/time_text.h"

#include <sys/time.h>

#include <cstdio>
#include <vector>

namespace utility {

namespace {

// strftime reports 0 both for "did not fit" and for an empty expansion, so
// growing stops here; no format the system uses comes near it.
constexpr size_t kLargestTimeText = 64 * 1024;

}  // namespace

std::string now_string() {
  timeval now {};
  gettimeofday(&now, nullptr);
  std::tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[25];
  size_t length = std::strftime(text, 20, "%F %T", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(now.tv_usec / 1000));
  return text;
}

std::string format_time(const char* format, const std::tm& broken_down) {
  char small[32];
  size_t length = std::strftime(small, sizeof small, format, &broken_down);
  if (length > 0) return std::string(small, length);
  std::vector<char> buffer;
  for (size_t size = sizeof small * 3 / 2; size <= kLargestTimeText; size = size * 3 / 2) {
    buffer.resize(size);
    length = std::strftime(buffer.data(), buffer.size(), format, &broken_down);
    if (length > 0) return std::string(buffer.data(), length);
  }
  return std::string();
}

std::string format_time(const char* format, std::time_t seconds) {
  std::tm local {};
  localtime_r(&seconds, &local);
  return format_time(format, local);
}

}  // namespace utility
