#pragma once

#include <cstdint>
#include <string>

namespace zq::vornik::lumora {

// Display names for logs and messages; an unknown value gives the fallback
// each function documents.

// Empty for a type without a name; the value is compared in full.
std::string splice_command_type_name(unsigned int splice_command_type);

// "Unknown descriptor" for a tag without a name.
std::string splice_descriptor_name(uint8_t splice_descriptor_tag);

// "Unknown" for an id without a name.
std::string segmentation_type_name(uint8_t segmentation_type_id);

}  // namespace zq::vornik::lumora
