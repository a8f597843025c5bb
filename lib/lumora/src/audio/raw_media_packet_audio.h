#pragma once

#include <cstdint>
#include <memory>

#include "messages/media_packet.h"

namespace zq::vornik::lumora::details {

// Raw audio samples in a buffer of the packet's own, for filters that make
// audio themselves instead of converting a packet they received. Always a
// key frame, without duration or presentation offset.
class RawMediaPacketAudio : public command::MediaPacket {
public:
    // Copies `bytes` into the packet's buffer. Throws std::bad_alloc.
    RawMediaPacketAudio(command::StreamInfoPtr stream, command::Bytes bytes, std::int64_t dts);
    ~RawMediaPacketAudio() override;

    std::int64_t dts() const override { return dts_; }
    command::Bytes data() const override { return {data_.get(), size_}; }
    std::uint32_t duration() const override { return 0; }
    std::int64_t pts_offset() const override { return 0; }
    bool is_keyframe() const override { return true; }
    command::StreamInfoPtr stream() const override { return stream_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint64_t size_;
    std::int64_t dts_;
    command::StreamInfoPtr stream_;
};

}  // namespace zq::vornik::lumora::details
