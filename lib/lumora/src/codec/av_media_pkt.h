#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/media_packet.h"

struct AVPacket;

namespace zq::vornik::lumora {

// A compressed packet exactly as FFmpeg produced it. The accessors read the
// FFmpeg packet in place; filters that talk to FFmpeg themselves check for
// this type and take a new reference to `packet` instead of copying bytes.
// Objects come from one process-wide pool of fixed-size blocks because they
// are made and dropped at the packet rate of every stream.
class AVMediaPkt : public command::MediaPacket {
public:
    // `packet` starts empty; the maker fills it and sets `stream_info`
    // before sending. Throws std::bad_alloc when FFmpeg cannot allocate it.
    AVMediaPkt();
    ~AVMediaPkt() override;

    std::int64_t dts() const override;
    command::Bytes data() const override;
    // The low 32 bits of FFmpeg's 64-bit duration.
    std::uint32_t duration() const override;
    // A plain difference, also when pts or dts is AV_NOPTS_VALUE.
    std::int64_t pts_offset() const override;
    bool is_keyframe() const override;
    command::StreamInfoPtr stream() const override { return stream_info; }

    bool is_forced_keyframe() const { return forced_keyframe; }

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    AVPacket* packet;
    command::StreamInfoPtr stream_info;
    // Set by the video encoder on a key frame it made because a cue asked
    // for one; the timestamp renumbering reads it.
    bool forced_keyframe = false;
};

using AVMediaPktPtr = boost::intrusive_ptr<AVMediaPkt>;

namespace details {
// What the packet pool has taken from the system so far: chunks and the
// blocks they hold. Blocks are never given back.
struct PacketPoolUsage {
    std::size_t chunks;
    std::size_t blocks;
    std::size_t last_chunk_blocks;
};
PacketPoolUsage av_media_pkt_pool_usage();
}  // namespace details

}  // namespace zq::vornik::lumora
