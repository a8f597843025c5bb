#pragma once

#include "messages/media_packet.h"
#include "transport/pb_record.h"

namespace mediaproto {
class MediaPacket;
}

namespace zq::vornik::lumora::command {

// A packet answered from a decoded MediaPacket record without copying its
// payload; the record stays alive as long as the packet.
class PBMediaPacket : public MediaPacket {
public:
    PBMediaPacket(PbRecord record, StreamInfoPtr stream);

    std::int64_t dts() const override;
    Bytes data() const override;
    std::uint32_t duration() const override;
    std::int64_t pts_offset() const override;
    bool is_keyframe() const override;
    StreamInfoPtr stream() const override { return stream_; }

private:
    const mediaproto::MediaPacket* packet_;
    PbRecord record_;
    StreamInfoPtr stream_;
};

}  // namespace zq::vornik::lumora::command
