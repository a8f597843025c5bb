#pragma once

#include "transport/pb_stream_info.h"

namespace mediaproto {
class VideoMediaType;
}

namespace zq::vornik::lumora::command {

// A video stream description answered from a decoded Stream record.
class PBVideoStreamInfo : public PBStreamInfo<VideoStreamInfo> {
public:
    PBVideoStreamInfo(PbRecord record, ChannelPtr channel);

    std::int32_t width() const override;
    std::int32_t height() const override;
    // A numerator of 0 reads as 25 frames per second.
    boost::rational<int> fps() const override;
    boost::rational<int> aspect() const override;
    AVPixelFormat pix_fmt() const override;

private:
    const mediaproto::VideoMediaType* media_;
};

}  // namespace zq::vornik::lumora::command
