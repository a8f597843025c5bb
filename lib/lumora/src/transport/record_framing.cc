#include "transport/record_framing.h"

#include <stdexcept>
#include <string>

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora {

EncodedRecord encode_record(const mediaproto::Msg& msg) {
  // ByteSizeLong also caches every part's size for the serialisation below.
  const std::size_t body_size = msg.ByteSizeLong();
  if (body_size > kMaxRecordBody) {
    throw std::length_error("record body of " + std::to_string(body_size) + " bytes is too large to frame");
  }
  EncodedRecord record;
  record.size = kRecordPrefixSize + body_size;
  record.bytes = std::make_unique_for_overwrite<uint8_t[]>(record.size);
  write_record_length(record.bytes.get(), static_cast<uint32_t>(body_size));
  msg.SerializeWithCachedSizesToArray(record.bytes.get() + kRecordPrefixSize);
  return record;
}

}  // namespace zq::vornik::lumora
