/*
 * Converts one splice descriptor between its wire bytes and a tag, length, identifier and typed
 * body. Both directions choose the body kind from the tag: decode reads through a cursor that
 * starts at the caller's offset and stores a new body, while encode fetches the body that the tag
 * calls for. Lengths are written as stored, so a caller who edits a body sets descriptor_length
 * too.
 */
#include "scte/splice_descriptor.h"

#include <stdexcept>
#include <string>

#include "scte/byte_reader.h"
#include "scte/byte_writer.h"
#include "scte/scte35_names.h"

namespace zq::vornik::lumora {

namespace {

constexpr const char* kShortDescriptor = "Splice descriptor runs past the end of the section";

constexpr uint8_t kAvailTag = 0;
constexpr uint8_t kDtmfTag = 1;
constexpr uint8_t kSegmentationTag = 2;

// Tag, length and identifier.
constexpr int kDescriptorHeaderSize = 6;

}  // namespace

void SpliceDescriptor::set_avail(uint32_t provider_avail_id) {
  body = AvailDescriptor{provider_avail_id};
}

void SpliceDescriptor::set_segmentation(const SegmentationDescriptor& segmentation) {
  body = segmentation;
}

void SpliceDescriptor::set_dtmf(const DtmfDescriptor& dtmf) { body = dtmf; }

std::size_t SpliceDescriptor::decode(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint64_t position = offset;
  details::ByteReader reader(bytes, position, kShortDescriptor);
  splice_descriptor_tag = reader.u8();
  descriptor_length = reader.u8();
  identifier = reader.u32();
  switch (splice_descriptor_tag) {
    case kAvailTag:
      body = AvailDescriptor{reader.u32()};
      break;
    case kDtmfTag: {
      DtmfDescriptor dtmf;
      dtmf.preroll = reader.u8();
      // The count sits in the top three bits: 0x7F gives 3, and three characters follow.
      dtmf.dtmf_count = reader.u8() >> 5;
      dtmf.DTMF_char = reader.take(dtmf.dtmf_count);
      body = std::move(dtmf);
      break;
    }
    case kSegmentationTag: {
      SegmentationDescriptor segmentation;
      // descriptor_length leaves out the tag and length bytes, so 2 is added before the 6 header
      // bytes come off: a length of 9 leaves 5 bytes for the body.
      segmentation.decode(reader, descriptor_length + 2 - kDescriptorHeaderSize);
      body = std::move(segmentation);
      break;
    }
    default:
      throw std::runtime_error(splice_descriptor_name(splice_descriptor_tag) +
                               " is not implemented yet");
  }
  // Bytes really read, which the section adds to its own position, rather than the declared
  // length.
  return position - offset;
}

void SpliceDescriptor::encode(details::ByteWriter& writer) const {
  if (splice_descriptor_tag > kSegmentationTag) {
    return;
  }
  // Look the body up before writing so that a mismatched body leaves
  // nothing half written.
  const AvailDescriptor* avail = nullptr;
  const DtmfDescriptor* dtmf = nullptr;
  const SegmentationDescriptor* segmentation = nullptr;
  switch (splice_descriptor_tag) {
    case kAvailTag:
      avail = &std::get<AvailDescriptor>(body);
      break;
    case kDtmfTag:
      dtmf = &std::get<DtmfDescriptor>(body);
      break;
    default:
      segmentation = &std::get<SegmentationDescriptor>(body);
      break;
  }
  writer.u8(splice_descriptor_tag);
  writer.u8(descriptor_length);
  writer.u32(identifier);
  if (avail) {
    writer.u32(avail->provider_avail_id);
  } else if (dtmf) {
    writer.u8(dtmf->preroll);
    uint8_t count = dtmf->dtmf_count & 0x07;
    // Count 3 gives 0x7F: the five low bits are reserved and written as ones.
    writer.u8(static_cast<uint8_t>(count << 5 | 0x1F));
    for (std::size_t i = 0; i < count; ++i) {
      // Missing characters become 0, so the bytes written agree with the count.
      writer.u8(i < dtmf->DTMF_char.size() ? dtmf->DTMF_char[i] : 0);
    }
  } else {
    segmentation->encode(writer);
  }
}

}  // namespace zq::vornik::lumora
