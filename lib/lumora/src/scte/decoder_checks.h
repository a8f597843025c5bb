#pragma once

// Properties every input must keep through the two decoders, shared by the
// libFuzzer targets and the corpus replay test. Each check returns a
// description of the first property that failed, or an empty text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "scte/scte104_message.h"
#include "scte/splice_info_section.h"

namespace zq::vornik::lumora::details {

// A decoded section encodes to a section that decodes again to the same
// bytes; a refused one says why and stays un-decoded.
inline std::string check_splice_info_section(const uint8_t* data, std::size_t size) {
  SpliceInfoSection section(data, size);
  std::optional<std::string> error;
  try {
    error = section.decode();
  } catch (const std::runtime_error&) {
    // A descriptor kind the codec does not implement.
    return section.auto_encode ? "auto_encode set by a throwing decode" : "";
  }
  if (section.position > size) {
    return "read offset past the end of the input";
  }
  if (error) {
    if (error->empty()) return "empty error text";
    return section.auto_encode ? "auto_encode set by a failed decode" : "";
  }
  try {
    section.encode();
  } catch (const std::bad_variant_access&) {
    return "decoded descriptor body does not match its tag";
  } catch (const std::runtime_error&) {
    return "";  // splice_null, or too long for the length field
  }
  if (section.bytes.size() != section.section_length + 3u) {
    return "section_length disagrees with the encoded size";
  }
  if (!section.crc_32_matches()) {
    return "encoded CRC_32 does not match the bytes";
  }
  SpliceInfoSection again(section.bytes.data(), section.bytes.size());
  try {
    if (auto second = again.decode()) {
      return "encoded section refused: " + *second;
    }
    if (again.position != again.bytes.size()) {
      return "encoded section not read to its end";
    }
    again.encode();
  } catch (const std::exception& failure) {
    return std::string("encoded section throws: ") + failure.what();
  }
  if (again.bytes != section.bytes) {
    return "second encode differs from the first";
  }
  return "";
}

// A decoded message encodes back to exactly the bytes that decode read.
inline std::string check_scte104_message(const uint8_t* data, std::size_t size) {
  Scte104Message message(data, size);
  try {
    message.decode();
  } catch (const std::runtime_error&) {
    return message.position > size ? "read offset past the end of the input" : "";
  }
  if (message.position > size) {
    return "read offset past the end of the input";
  }
  std::vector<uint8_t> consumed(data, data + message.position);
  message.encode(false);
  if (message.bytes != consumed) {
    return "encode differs from the bytes decode read";
  }
  message.encode(true);
  if (message.bytes.empty() || message.bytes[0] != Scte104Message::kPayloadDescriptor ||
      !std::equal(consumed.begin(), consumed.end(), message.bytes.begin() + 1) ||
      message.bytes.size() != consumed.size() + 1) {
    return "encode with the payload descriptor differs";
  }
  return "";
}

}  // namespace zq::vornik::lumora::details
