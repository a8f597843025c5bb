#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/record_framing.h"

namespace zq::vornik::lumora {

// Cuts record bodies out of a byte stream that arrives in chunks of any size,
// whatever the chunk boundaries. The peer on the other end is not trusted:
// memory grows only with the bytes actually received, never with what a length
// prefix announces, and a prefix above the limit is refused and its body
// skipped unread, so the stream stays aligned on the record after it.
class RecordReassembler {
 public:
  static constexpr uint64_t kDefaultMaxBody = uint64_t{256} << 20;

  enum class Event {
    kNeedMore,  // the input is used up inside a record
    kRecord,    // body() holds one complete body
    kRefused,   // a length prefix above the limit; refused_length() tells it
  };

  // Bodies longer than `max_body` are refused; the limit never exceeds what
  // protobuf can parse.
  explicit RecordReassembler(uint64_t max_body = kDefaultMaxBody);

  // Consumes bytes from the front of [data, data + size) until a record
  // completes, a prefix is refused or the bytes run out; data and size are
  // advanced past what was consumed. A body stays valid until the next call.
  Event next(const uint8_t*& data, std::size_t& size);

  const uint8_t* body() const { return body_data_; }
  std::size_t body_size() const { return body_size_; }
  uint32_t refused_length() const { return refused_length_; }
  uint64_t max_body() const { return max_body_; }
  // Bytes reserved for partial bodies; shows what a peer made the reader hold.
  std::size_t buffer_capacity() const { return body_.capacity(); }

  // Drops any partial record and frees the buffer: the next byte starts a new
  // length prefix.
  void reset();

  // True when no part of a record is held or being skipped.
  bool between_records() const { return state_ == State::kPrefix && prefix_size_ == 0; }

 private:
  enum class State { kPrefix, kBody, kSkip };

  Event start_body(uint32_t length);

  State state_ = State::kPrefix;
  uint8_t prefix_[kRecordPrefixSize] = {};
  std::size_t prefix_size_ = 0;
  std::size_t body_size_ = 0;
  std::vector<uint8_t> body_;
  const uint8_t* body_data_ = nullptr;
  uint64_t skip_remaining_ = 0;
  uint32_t refused_length_ = 0;
  uint64_t max_body_;
};

}  // namespace zq::vornik::lumora
