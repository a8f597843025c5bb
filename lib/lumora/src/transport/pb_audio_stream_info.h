#pragma once

#include "transport/pb_stream_info.h"

namespace mediaproto {
class AudioMediaType;
}

namespace zq::vornik::lumora::command {

// An audio stream description answered from a decoded Stream record. The
// channel mask is worked out once, from the layout name or, without one,
// from the channel count.
class PBAudioStreamInfo : public PBStreamInfo<AudioStreamInfo> {
public:
    PBAudioStreamInfo(PbRecord record, ChannelPtr channel);

    std::int32_t freq() const override;
    std::uint64_t layout() const override { return layout_; }
    AVSampleFormat sample_fmt() const override;

private:
    const mediaproto::AudioMediaType* media_;
    std::uint64_t layout_;
};

}  // namespace zq::vornik::lumora::command
