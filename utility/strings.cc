/*
 * Trims by editing a by-value copy, and joins and splits on a single character. Joining what split
 * returned restores the text unless it ended in the delimiter.
 */
#include "utility/strings.h"

#include <sstream>

namespace utility {

namespace {

// isspace in the C locale, whatever locale the process runs in.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string ltrim(std::string text) {
  size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  text.erase(0, first);
  return text;
}

std::string rtrim(std::string text) {
  // One past the last character kept; it reaches 0 for blank text.
  size_t end = text.size();
  while (end > 0 && is_space(text[end - 1])) --end;
  text.resize(end);
  return text;
}

std::string trim(std::string text) { return ltrim(rtrim(std::move(text))); }

std::string join(const std::vector<std::string>& items, char separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  // getline succeeds if it consumed even a lone delimiter, so "," gives one empty piece.
  for (std::string piece; std::getline(in, piece, delimiter);) pieces.push_back(piece);
  return pieces;
}

}  // namespace utility
