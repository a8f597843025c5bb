#pragma once

#include <ctime>
#include <string>

namespace utility {

// The current local time with milliseconds: 2024-03-05 14:07:09.042
std::string now_string();

// strftime into a string of any length. A format that expands to nothing
// gives an empty string.
std::string format_time(const char* format, const std::tm& broken_down);
// The same for seconds since the epoch, as local time.
std::string format_time(const char* format, std::time_t seconds);

}  // namespace utility
