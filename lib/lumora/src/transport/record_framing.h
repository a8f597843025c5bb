#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mediaproto {
class Msg;
}

// A record is a 4-byte big-endian body length followed by one serialised
// mediaproto::Msg; a record stream is records back to back and nothing else.
namespace zq::vornik::lumora {

inline constexpr std::size_t kRecordPrefixSize = 4;

// Protobuf refuses to parse a message of 2^31 bytes or more, so no longer body
// can be a record.
inline constexpr uint64_t kMaxRecordBody = (uint64_t{1} << 31) - 1;

// One whole record in one buffer of exactly its size: prefix, then body.
struct EncodedRecord {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size = 0;
};

// Frames `msg`: its size is computed once and the body is serialised straight
// behind the prefix. Required fields are not checked, so a message that lacks
// some is still written. Throws std::length_error for a body that no reader
// could parse.
EncodedRecord encode_record(const mediaproto::Msg& msg);

inline uint32_t read_record_length(const uint8_t* prefix) {
  return (uint32_t{prefix[0]} << 24) | (uint32_t{prefix[1]} << 16) | (uint32_t{prefix[2]} << 8) |
         uint32_t{prefix[3]};
}

inline void write_record_length(uint8_t* prefix, uint32_t length) {
  prefix[0] = static_cast<uint8_t>(length >> 24);
  prefix[1] = static_cast<uint8_t>(length >> 16);
  prefix[2] = static_cast<uint8_t>(length >> 8);
  prefix[3] = static_cast<uint8_t>(length);
}

}  // namespace zq::vornik::lumora
