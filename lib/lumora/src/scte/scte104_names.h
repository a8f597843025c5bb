#pragma once

#include <cstdint>
#include <string>

namespace zq::vornik::lumora {

// The description of an SCTE-104 operation; "Reserved" for an opID without one.
std::string scte104_op_name(uint16_t opID);

// The name of a splice_request_data splice_insert_type; empty above 5.
std::string splice_insert_type_name(uint8_t splice_insert_type);

}  // namespace zq::vornik::lumora
