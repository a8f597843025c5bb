#pragma once

#include <cstdint>

#include "messages/stream_info.h"

namespace zq::vornik::lumora::command {

// One coded packet of a stream (or one raw chunk such as a decoded
// subtitle). Every packet class dispatches as MediaPacket.
class MediaPacket : public Message<MediaPacket, MessageBase>, public FromStream {
public:
    // AV_NOPTS_VALUE when the creator has none.
    virtual std::int64_t dts() const = 0;
    virtual Bytes data() const = 0;
    virtual std::uint32_t duration() const { return 0; }
    virtual std::int64_t pts_offset() const = 0;
    virtual bool is_keyframe() const = 0;
    StreamInfoPtr stream() const override = 0;

    std::int64_t pts() const;

    void print(std::ostream& out) const override;
};

using MediaPacketPtr = boost::intrusive_ptr<const MediaPacket>;

// Decoding order across streams and channels, exact (no floating point,
// no overflowing products). A packet without a stream is ordered by its
// raw dts.
bool dts_less(const MediaPacketPtr& a, const MediaPacketPtr& b);
bool dts_greater(const MediaPacketPtr& a, const MediaPacketPtr& b);

}  // namespace zq::vornik::lumora::command
