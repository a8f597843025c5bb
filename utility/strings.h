#pragma once

#include <string>
#include <vector>

// Whitespace (isspace in the C locale) trimming, joining and splitting.
namespace utility {

std::string ltrim(std::string text);
std::string rtrim(std::string text);
std::string trim(std::string text);

std::string join(const std::vector<std::string>& items, char separator);
// As getline with the delimiter: "a,,b" gives three pieces, "a," one, "" none.
std::vector<std::string> split(const std::string& text, char delimiter);

}  // namespace utility
