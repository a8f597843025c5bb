#pragma once

#include "transport/pb_stream_info.h"

namespace mediaproto {
class SubtitleMediaType;
}

namespace zq::vornik::lumora::command {

// A subtitle stream description answered from a decoded Stream record.
class PBSubtitleStreamInfo : public PBStreamInfo<SubtitleStreamInfo> {
public:
    PBSubtitleStreamInfo(PbRecord record, ChannelPtr channel);

    std::int32_t width() const override;
    std::int32_t height() const override;
    Bytes header() const override;

private:
    const mediaproto::SubtitleMediaType* media_;
};

}  // namespace zq::vornik::lumora::command
