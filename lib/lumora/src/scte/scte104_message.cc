/*
 * Converts SCTE 104 messages between bytes and fields, in both directions. decode() fills the
 * fields and the operation list from `bytes`, and encode() rebuilds `bytes` from them. The setters
 * change one field of a splice request and encode again at once, while the text conversions show
 * `bytes` as it stands, so a field edited directly appears there only after encode().
 */
#include "scte/scte104_message.h"

#include <stdexcept>

#include "scte/byte_reader.h"
#include "scte/byte_writer.h"
#include "scte/hex_text.h"
#include "utility/base64.h"

namespace zq::vornik::lumora {

namespace {

constexpr uint16_t kReserved = 0xFFFF;
constexpr const char* kShortMessage = "SCTE 104 message is truncated";
constexpr const char* kShortSpliceRequest =
    "SCTE 104 splice_request_data is shorter than 14 bytes";

enum TimeType : uint8_t { kNoTime = 0, kUtcTime = 1, kVitcTime = 2, kGpiInput = 3 };

// Parses the operation's own copy of its data, with an offset separate from the message's. The
// fields take 1 + 4 + 2 + 2 + 2 + 1 + 1 + 1 = 14 bytes; anything longer stays in `data` for
// encoding.
void decode_splice_request(Scte104Operation& op) {
  if (op.data.size() < Scte104Operation::kSpliceRequestSize) {
    throw std::runtime_error(kShortSpliceRequest);
  }
  uint64_t position = 0;
  details::ByteReader reader(op.data, position, kShortSpliceRequest);
  op.splice_insert_type = reader.u8();
  op.splice_event_id = reader.u32();
  op.unique_program_id = reader.u16();
  op.pre_roll_time = reader.u16();
  op.break_duration = reader.u16();
  op.avail_num = reader.u8();
  op.avails_expected = reader.u8();
  op.auto_return_flag = reader.u8();
}

void encode_operation(details::ByteWriter& writer, const Scte104Operation& op) {
  writer.u16(op.opID);
  // Written as stored, not derived from the data, so whoever resizes `data` must update it too.
  writer.u16(op.data_length);
  if (op.opID != Scte104Operation::kSpliceRequest) {
    writer.append(op.data);
    return;
  }
  // For a splice request the fields win over the first 14 bytes of `data`, which keep their
  // decoded values even after a setter call.
  writer.u8(op.splice_insert_type);
  writer.u32(op.splice_event_id);
  writer.u16(op.unique_program_id);
  writer.u16(op.pre_roll_time);
  writer.u16(op.break_duration);
  writer.u8(op.avail_num);
  writer.u8(op.avails_expected);
  writer.u8(op.auto_return_flag);
  // Bytes a longer splice request carried after its 14 are kept, so that
  // data_length still describes what follows it.
  if (op.data.size() > Scte104Operation::kSpliceRequestSize) {
    // With 16 bytes of data, the fields above supply 14 and the last two are copied from here.
    writer.append(std::vector<uint8_t>(op.data.begin() + Scte104Operation::kSpliceRequestSize,
                                       op.data.end()));
  }
}

}  // namespace

// Null or empty input leaves `bytes` empty, and decode() then throws at its first read.
Scte104Message::Scte104Message(const uint8_t* data, std::size_t size) {
  if (data && size) {
    bytes.assign(data, data + size);
  }
}

// Reads from the current `position` and appends to `ops` without resetting either, so it is meant
// for one call per object. Fields are stored as they are read, so an exception leaves those before
// the failure filled in.
void Scte104Message::decode() {
  details::ByteReader reader(bytes, position, kShortMessage);
  Reserved = reader.u16();
  if (Reserved != kReserved) {
    throw std::runtime_error("Reserved value must be equal to 0xFFFF");
  }
  // Kept for encoding only; the reads are bounded by the end of `bytes`, not by this value.
  messageSize = reader.u16();
  protocol_version = reader.u8();
  AS_index = reader.u8();
  message_number = reader.u8();
  DPI_PID_index = reader.u16();
  SCTE35_protocol_version = reader.u8();
  time_type = reader.u8();
  switch (time_type) {
    case kNoTime:
      break;
    case kUtcTime:
      UTC_seconds = reader.u32();
      UTC_microseconds = reader.u16();
      break;
    case kVitcTime:
      hours = reader.u8();
      minutes = reader.u8();
      seconds = reader.u8();
      frames = reader.u8();
      break;
    case kGpiInput:
      GPI_number = reader.u8();
      GPI_edge = reader.u8();
      break;
    default:
      // The type determines how many bytes the timestamp takes, so with an unknown one the
      // operation count cannot be located.
      throw std::runtime_error("Unknown Timestamp time_type value");
  }
  num_ops = reader.u8();
  for (int i = 0; i < num_ops; ++i) {
    Scte104Operation op;
    op.opID = reader.u16();
    op.data_length = reader.u16();
    // Taking the full declared length moves the reader to the next operation, whatever the opID
    // and however much of the data is parsed.
    op.data = reader.take(op.data_length);
    if (op.opID == Scte104Operation::kSpliceRequest) {
      decode_splice_request(op);
    }
    ops.push_back(std::move(op));
  }
}

void Scte104Message::encode(bool with_descriptor) {
  // Built apart from `bytes` and moved in at the end, so the old bytes survive if an allocation
  // throws on the way.
  std::vector<uint8_t> out;
  out.reserve(bytes.size() + 1);
  details::ByteWriter writer(out);
  if (with_descriptor) {
    writer.u8(kPayloadDescriptor);
  }
  writer.u16(Reserved);
  writer.u16(messageSize);
  writer.u8(protocol_version);
  writer.u8(AS_index);
  writer.u8(message_number);
  writer.u16(DPI_PID_index);
  writer.u8(SCTE35_protocol_version);
  writer.u8(time_type);
  switch (time_type) {
    case kUtcTime:
      writer.u32(UTC_seconds);
      writer.u16(UTC_microseconds);
      break;
    case kVitcTime:
      writer.u8(hours);
      writer.u8(minutes);
      writer.u8(seconds);
      writer.u8(frames);
      break;
    case kGpiInput:
      writer.u8(GPI_number);
      writer.u8(GPI_edge);
      break;
    default:
      break;
  }
  writer.u8(num_ops);
  // A count above the list's size is filled with empty operations rather
  // than reading past the list.
  for (std::size_t i = 0; i < num_ops; ++i) {
    encode_operation(writer, i < ops.size() ? ops[i] : Scte104Operation{});
  }
  bytes = std::move(out);
}

// Returns null for an index out of range and for an operation of another kind. The pointer refers
// into `ops`, so it must not be kept while the list grows.
Scte104Operation* Scte104Message::splice_request_at(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= ops.size()) {
    return nullptr;
  }
  Scte104Operation& op = ops[static_cast<std::size_t>(index)];
  return op.opID == Scte104Operation::kSpliceRequest ? &op : nullptr;
}

void Scte104Message::set_pre_roll_time(int index, uint16_t value) {
  // When the index names no splice request, neither the fields nor `bytes` change.
  if (Scte104Operation* op = splice_request_at(index)) {
    op->pre_roll_time = value;
    encode(true);
  }
}

void Scte104Message::set_break_duration(int index, uint16_t value) {
  if (Scte104Operation* op = splice_request_at(index)) {
    op->break_duration = value;
    // Encoding with the descriptor puts one byte in front of the message, even if `bytes` had none
    // before.
    encode(true);
  }
}

std::string Scte104Message::to_base64() const {
  return utility::base64_encode(bytes.data(), bytes.size());
}

std::string Scte104Message::to_hex() const { return details::hex_text(bytes, false); }

}  // namespace zq::vornik::lumora
