#pragma once

#include <cstdint>
#include <string>

namespace zq::vornik::lumora {

// Standard base64 with "=" padding and no line breaks, through OpenSSL's
// base64 filter. Builds and frees its own BIO chain on every call.
std::string openssl_base64(const uint8_t* data, uint32_t size);

}  // namespace zq::vornik::lumora
