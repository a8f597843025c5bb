#pragma once

#include <cstddef>
#include <string>

namespace utility {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(const void* data, size_t size);
inline std::string base64_encode(const std::string& bytes) { return base64_encode(bytes.data(), bytes.size()); }

// Decodes up to the first "=" or the first character outside the alphabet;
// what follows is ignored. Never fails: malformed text decodes as far as it
// goes.
std::string base64_decode(const std::string& text);

}  // namespace utility
