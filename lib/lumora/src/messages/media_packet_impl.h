#pragma once

#include <cstddef>

#include "messages/media_packet.h"

namespace zq::vornik::lumora::command {

// The packet that owns its payload. Packets are the most frequent message,
// so their objects come from one shared pool of fixed-size blocks; the
// payload carries FFmpeg's input padding so decoders can take it as is.
class MediaPacketImpl : public MediaPacket {
public:
    static constexpr std::size_t kPadding = 64;

    // The payload is zero-filled; the creator writes it before sending.
    // Throws std::bad_alloc when the buffer cannot be allocated.
    MediaPacketImpl(StreamInfoPtr stream, std::uint64_t size, std::int64_t dts, bool keyframe,
                    std::int64_t pts_offset);
    ~MediaPacketImpl() override;

    std::int64_t dts() const override { return dts_; }
    Bytes data() const override { return {data_, size_}; }
    std::int64_t pts_offset() const override { return pts_offset_; }
    bool is_keyframe() const override { return keyframe_; }
    StreamInfoPtr stream() const override { return stream_; }

    std::uint8_t* mutable_data() { return data_; }

    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

private:
    std::int64_t dts_;
    std::int64_t pts_offset_;
    StreamInfoPtr stream_;
    std::uint8_t* data_;
    std::uint64_t size_;
    bool keyframe_;
};

// A packet whose buffer holds one decoded AVSubtitle, filled by the creator.
class SubtitlePacket : public MediaPacketImpl {
public:
    SubtitlePacket(StreamInfoPtr stream, std::uint64_t size, std::int64_t dts);
    ~SubtitlePacket() override;
};

using MediaPacketImplPtr = boost::intrusive_ptr<MediaPacketImpl>;

// Size of one block of the packet pool, for memory figures.
std::size_t packet_pool_block_size();

}  // namespace zq::vornik::lumora::command
