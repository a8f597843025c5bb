/*
 * Turns a splice_info_section from bytes into fields and back. decode walks one reader through
 * header, command, descriptor loop and CRC, with the position member as the shared cursor, and
 * switches auto_encode on only after full success. encode goes the other way into a separate
 * buffer, fills in section_length and the CRC, and replaces bytes last. The stored
 * splice_command_length and descriptor_loop_length are written unchanged, so callers who alter the
 * command or the descriptors set them as well.
 */
#include "scte/splice_info_section.h"

#include <stdexcept>

#include "scte/byte_reader.h"
#include "scte/byte_writer.h"
#include "scte/hex_text.h"
#include "scte/scte35_names.h"
#include "scte/splice_crc32.h"
#include "utility/base64.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("scte_35");

constexpr uint8_t kTableId = 0xFC;
constexpr uint16_t kMaxSectionLength = 4093;
constexpr const char* kShortSection = "Splice info section is truncated";
constexpr const char* kSectionTooLong = "Section length must be less then 4093";

}  // namespace

SpliceInfoSection::SpliceInfoSection(const uint8_t* data, std::size_t size) {
  if (data && size) {
    bytes.assign(data, data + size);
  }
}

std::string SpliceInfoSection::unsupported_command_text() const {
  return "Command type \"" +
         splice_command_type_name(static_cast<unsigned int>(splice_command_type)) +
         "\" is not yet supported";
}

// Running out of bytes surfaces as ShortInput from the section's reader or a descriptor's reader,
// and its text becomes the return value. Fields and descriptors read before an error stay filled
// in, and position is not rewound, so a second call on the same object does not start over.
std::optional<std::string> SpliceInfoSection::decode() {
  details::ByteReader reader(bytes, position, kShortSection);
  try {
    table_id = reader.u8();
    if (table_id != kTableId) {
      return "Wrong splice info section";
    }
    uint8_t first = reader.u8();
    uint8_t second = reader.u8();
    section_syntax_indicator = first >> 7;
    private_indicator = first >> 6 & 1;
    // The low four bits of the first byte are the top of a 12-bit length: 0x30 0x2F gives 47.
    section_length = static_cast<uint16_t>((first & 0x0F) << 8 | second);
    // Twelve bits reach 4095, so only 4094 and 4095 fail here.
    if (section_length > kMaxSectionLength) {
      return kSectionTooLong;
    }
    decode_header(reader);
    if (auto error = decode_command(reader)) {
      return error;
    }
    decode_descriptors(reader);
    CRC_32 = reader.u32();
  } catch (const details::ShortInput& error) {
    return std::string(error.what());
  }
  auto_encode = true;
  return std::nullopt;
}

void SpliceInfoSection::decode_header(details::ByteReader& reader) {
  protocol_version = reader.u8();
  uint8_t encryption = reader.u8();
  encrypted_packet = encryption >> 7;
  encryption_algorithm = encryption >> 1 & 0x3F;
  // The encryption byte's lowest bit is bit 32 of the 33-bit adjustment; widening it before the
  // shift keeps it.
  pts_adjustment = static_cast<uint64_t>(encryption & 1) << 32 | reader.u32();
  cw_index = reader.u8();
  uint8_t tier_high = reader.u8();
  uint8_t shared = reader.u8();
  uint8_t length_low = reader.u8();
  // Two 12-bit values share the middle byte: FF F0 05 gives tier 0xFFF and command length 5.
  tier = static_cast<uint16_t>(tier_high << 4 | shared >> 4);
  splice_command_length = static_cast<uint16_t>((shared & 0x0F) << 8 | length_low);
  splice_command_type = reader.u8();
}

std::optional<std::string> SpliceInfoSection::decode_command(details::ByteReader& reader) {
  // The command ends where its own parse stops; splice_command_length is
  // not trusted to find it.
  switch (splice_command_type) {
    case kSpliceInsert:
      ULOG_NOTICE(log_group) << "splice_insert command decoded";
      splice_insert.decode(reader);
      return std::nullopt;
    case kTimeSignal:
      ULOG_NOTICE(log_group) << "time_signal command decoded";
      details::decode_splice_time(reader, time_signal);
      return std::nullopt;
    case kSpliceNull:
      ULOG_NOTICE(log_group) << "splice_null command decoded";
      return std::nullopt;
    default:
      return unsupported_command_text();
  }
}

void SpliceInfoSection::decode_descriptors(details::ByteReader& reader) {
  descriptor_loop_length = reader.u16();
  // Every descriptor adds at least 2 to the sum, so the loop ends.
  unsigned int declared = 0;
  while (declared < descriptor_loop_length) {
    SpliceDescriptor descriptor;
    // The descriptor reads with its own cursor, so the section's position moves only once that has
    // succeeded. The loop meanwhile counts declared lengths: an avail of length 8 adds 10.
    position += descriptor.decode(bytes, position);
    declared += descriptor.descriptor_length + 2u;
    descriptors.push_back(std::move(descriptor));
  }
}

void SpliceInfoSection::encode() {
  if (splice_command_type != kSpliceInsert && splice_command_type != kTimeSignal) {
    throw std::runtime_error(unsupported_command_text());
  }
  std::vector<uint8_t> out;
  out.reserve(bytes.size() > 32 ? bytes.size() : 32);
  details::ByteWriter writer(out);
  writer.u8(kTableId);
  // 0x30 sets the two reserved bits; the low four bits stay 0 until the length is known.
  writer.u8(static_cast<uint8_t>((section_syntax_indicator & 1) << 7 |
                                 (private_indicator & 1) << 6 | 0x30));
  writer.u8(0);  // low byte of section_length, known at the end
  writer.u8(protocol_version);
  writer.u8(static_cast<uint8_t>((encrypted_packet & 1) << 7 | (encryption_algorithm & 0x3F) << 1 |
                                 ((pts_adjustment >> 32) & 1)));
  writer.u32(static_cast<uint32_t>(pts_adjustment));
  writer.u8(cw_index);
  writer.u8(static_cast<uint8_t>(tier >> 4));
  writer.u8(static_cast<uint8_t>((tier & 0x0F) << 4 | (splice_command_length >> 8 & 0x0F)));
  writer.u8(static_cast<uint8_t>(splice_command_length));
  writer.u8(static_cast<uint8_t>(splice_command_type));
  if (splice_command_type == kSpliceInsert) {
    splice_insert.encode(writer);
  } else {
    details::encode_splice_time(writer, time_signal);
  }
  writer.u16(descriptor_loop_length);
  for (const SpliceDescriptor& descriptor : descriptors) {
    descriptor.encode(writer);
  }
  // From after the length field up to and including the CRC.
  std::size_t length = out.size() + 1;
  // The 3 bytes up to the end of the length field do not count and the 4 CRC bytes still to come
  // do, hence size + 1: 21 bytes so far give 22.
  if (length > kMaxSectionLength) {
    throw std::runtime_error(kSectionTooLong);
  }
  out[1] = static_cast<uint8_t>((out[1] & 0xF0) | (length >> 8 & 0x0F));
  out[2] = static_cast<uint8_t>(length);
  // The CRC covers the length field, so the length has to be patched in first.
  uint32_t crc = splice_crc32(out, 0, out.size());
  writer.u32(crc);
  section_length = static_cast<uint16_t>(length);
  CRC_32 = crc;
  bytes = std::move(out);
}

// Works on bytes alone, not on the CRC_32 field, so edits to fields do not affect it until encode.
// The size check also keeps the subtraction of 4 from wrapping.
bool SpliceInfoSection::crc_32_matches() const {
  if (bytes.size() < 4) {
    return false;
  }
  std::size_t end = bytes.size() - 4;
  uint32_t stored = static_cast<uint32_t>(bytes[end]) << 24 | bytes[end + 1] << 16 |
                    bytes[end + 2] << 8 | bytes[end + 3];
  return splice_crc32(bytes, 0, end) == stored;
}

std::string SpliceInfoSection::to_base64() const {
  return utility::base64_encode(bytes.data(), bytes.size());
}

std::string SpliceInfoSection::to_hex(bool upper) const { return details::hex_text(bytes, upper); }

// The new time is stored before encoding and remains if encode throws. time_specified_flag is not
// touched.
void SpliceInfoSection::set_pts_time(uint64_t pts_time) {
  if (splice_command_type == kSpliceInsert) {
    splice_insert.splice_time.pts_time = pts_time;
  } else if (splice_command_type == kTimeSignal) {
    time_signal.pts_time = pts_time;
  } else {
    throw std::runtime_error(unsupported_command_text());
  }
  // Set by a successful decode; a section built by hand may still lack fields at this point and
  // waits for an explicit encode.
  if (auto_encode) {
    encode();
  }
}

void SpliceInfoSection::set_break_duration(uint64_t duration) {
  if (splice_command_type != kSpliceInsert) {
    throw std::runtime_error(unsupported_command_text());
  }
  splice_insert.break_duration.duration = duration;
}

}  // namespace zq::vornik::lumora
