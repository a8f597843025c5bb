// Any text decodes without failing, and what it decodes to encodes and
// decodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes = utility::base64_decode(text);
  if (utility::base64_decode(utility::base64_encode(bytes)) != bytes) std::abort();
  return 0;
}
