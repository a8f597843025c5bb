#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "scte/segmentation_descriptor.h"

namespace zq::vornik::lumora {

struct AvailDescriptor {
  uint32_t provider_avail_id = 0;
};

// dtmf_count is 3 bits on the wire; users keep it equal to DTMF_char's size.
struct DtmfDescriptor {
  uint8_t preroll = 0;
  uint8_t dtmf_count = 0;
  std::vector<uint8_t> DTMF_char;
};

// One splice_descriptor(): tag 0 avail, 1 DTMF, 2 segmentation. The body
// holds exactly one kind; the tag and the body kind are kept in step by the
// user.
class SpliceDescriptor {
public:
  uint8_t splice_descriptor_tag = 0;
  uint8_t descriptor_length = 0;
  uint32_t identifier = 0;
  std::variant<AvailDescriptor, SegmentationDescriptor, DtmfDescriptor> body;

  void set_splice_descriptor_tag(uint8_t value) { splice_descriptor_tag = value; }
  void set_descriptor_length(uint8_t value) { descriptor_length = value; }
  void set_identifier(uint32_t value) { identifier = value; }

  // Replace the body's kind; the tag is left as it is.
  void set_avail(uint32_t provider_avail_id);
  void set_segmentation(const SegmentationDescriptor& segmentation);
  void set_dtmf(const DtmfDescriptor& dtmf);

  // Parses one descriptor at offset of bytes and returns how many bytes it
  // used. Throws details::ShortInput when the bytes end inside it and
  // std::runtime_error for a tag this codec does not implement.
  std::size_t decode(const std::vector<uint8_t>& bytes, uint64_t offset);

  // Writes nothing for a tag other than 0, 1 and 2; throws
  // std::bad_variant_access when the body does not hold the tag's kind.
  void encode(details::ByteWriter& writer) const;
};

}  // namespace zq::vornik::lumora
