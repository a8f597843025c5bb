// host:port parsing of any text either fails with one of its documented
// exceptions or gives a record whose printed form parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "utility/host_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  utility::HostPort parsed;
  try {
    parsed.parse(text.c_str());
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  std::ostringstream printed;
  printed << parsed;
  utility::HostPort again = utility::HostPort::from_text(printed.str().c_str());
  if (again.host != parsed.host || again.port != parsed.port) std::abort();
  return 0;
}
