#pragma once

#include "messages/media_packet.h"

namespace zq::vornik::lumora::command {

// Wraps another packet and forwards everything to it, its stream included.
// Filters derive from it and override what they change.
class MediaPacketDelegate : public MediaPacket {
public:
    explicit MediaPacketDelegate(MediaPacketPtr wrapped) : wrapped_(std::move(wrapped)) {}

    std::int64_t dts() const override { return wrapped_->dts(); }
    Bytes data() const override { return wrapped_->data(); }
    std::uint32_t duration() const override { return wrapped_->duration(); }
    std::int64_t pts_offset() const override { return wrapped_->pts_offset(); }
    bool is_keyframe() const override { return wrapped_->is_keyframe(); }
    StreamInfoPtr stream() const override { return wrapped_->stream(); }

    // The packet underneath, for consumers that reach it by a dynamic cast
    // (for example to reference an FFmpeg packet without a copy).
    MediaPacketPtr packet() const { return wrapped_; }

protected:
    MediaPacketPtr wrapped_;
};

// A packet delegate with a decoding time, a stream and a mark of its own.
class Delegate : public MediaPacketDelegate {
public:
    Delegate(MediaPacketPtr wrapped, StreamInfoPtr stream, std::int64_t dts, bool mark)
        : MediaPacketDelegate(std::move(wrapped)), dts_(dts), stream_(std::move(stream)), mark_(mark) {}

    std::int64_t dts() const override { return dts_; }
    StreamInfoPtr stream() const override { return stream_; }

    bool mark() const { return mark_; }

private:
    std::int64_t dts_;
    StreamInfoPtr stream_;
    bool mark_;
};

}  // namespace zq::vornik::lumora::command
