#include "transport/record_reassembler.h"

#include <algorithm>
#include <cstring>

namespace zq::vornik::lumora {

RecordReassembler::RecordReassembler(uint64_t max_body) : max_body_(std::min(max_body, kMaxRecordBody)) {}

void RecordReassembler::reset() {
  state_ = State::kPrefix;
  prefix_size_ = 0;
  std::memset(prefix_, 0, sizeof prefix_);
  body_size_ = 0;
  body_data_ = nullptr;
  skip_remaining_ = 0;
  std::vector<uint8_t>().swap(body_);
}

RecordReassembler::Event RecordReassembler::start_body(uint32_t length) {
  if (length > max_body_) {
    refused_length_ = length;
    skip_remaining_ = length;
    state_ = State::kSkip;
    return Event::kRefused;
  }
  body_size_ = length;
  body_.clear();
  state_ = State::kBody;
  return Event::kNeedMore;
}

RecordReassembler::Event RecordReassembler::next(const uint8_t*& data, std::size_t& size) {
  while (size > 0) {
    switch (state_) {
      case State::kPrefix: {
        if (prefix_size_ == 0 && size >= kRecordPrefixSize) {
          const uint32_t length = read_record_length(data);
          // A record wholly inside the chunk is handed out in place, sparing
          // the copy into the reassembly buffer.
          if (length <= max_body_ && size - kRecordPrefixSize >= length) {
            body_data_ = data + kRecordPrefixSize;
            body_size_ = length;
            data += kRecordPrefixSize + length;
            size -= kRecordPrefixSize + length;
            return Event::kRecord;
          }
        }
        const std::size_t take = std::min(kRecordPrefixSize - prefix_size_, size);
        std::memcpy(prefix_ + prefix_size_, data, take);
        prefix_size_ += take;
        data += take;
        size -= take;
        if (prefix_size_ < kRecordPrefixSize) return Event::kNeedMore;
        prefix_size_ = 0;
        if (start_body(read_record_length(prefix_)) == Event::kRefused) return Event::kRefused;
        break;
      }
      case State::kBody: {
        const std::size_t take = std::min(body_size_ - body_.size(), size);
        // Growth follows the bytes received, never the announced length.
        body_.insert(body_.end(), data, data + take);
        data += take;
        size -= take;
        if (body_.size() < body_size_) return Event::kNeedMore;
        state_ = State::kPrefix;
        body_data_ = body_.data();
        return Event::kRecord;
      }
      case State::kSkip: {
        const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(skip_remaining_, size));
        skip_remaining_ -= take;
        data += take;
        size -= take;
        if (skip_remaining_ == 0) state_ = State::kPrefix;
        break;
      }
    }
  }
  // A zero-length body completes as soon as its prefix does.
  if (state_ == State::kBody && body_size_ == 0) {
    state_ = State::kPrefix;
    body_data_ = body_.data();
    return Event::kRecord;
  }
  return Event::kNeedMore;
}

}  // namespace zq::vornik::lumora
