#pragma once

#include <cstdint>
#include <string>

#include <boost/rational.hpp>

#include "messages/stream_info.h"
#include "transport/codec_parameters_pb.h"
#include "transport/pb_record.h"

namespace mediaproto {
class Stream;
}

namespace zq::vornik::lumora::command {

// What the four stream views of a decoded Stream record share: every
// accessor common to the kinds, answered from the record, which the view
// keeps alive. Nothing is copied at construction but the codec parameters.
template <class Kind>
class PBStreamInfo : public Kind {
public:
    std::string codec() const override;
    std::uint32_t bitrate() const override;
    // Throws boost::bad_rational for a zero denominator or a field beyond
    // 32-bit signed range.
    boost::rational<int> time_base() const override;
    std::string name() const override;
    Bytes extradata() const override;
    // The first value of a repeated key stays.
    StringMap metadata() const override;
    const AVCodecParameters* codec_parameters() const override { return parameters_.get(); }
    ChannelPtr channel() const override { return channel_; }

protected:
    PBStreamInfo(PbRecord record, ChannelPtr channel);
    ~PBStreamInfo() override;

    const mediaproto::Stream* stream_;
    ChannelPtr channel_;
    PbRecord msg_;
    CodecParametersOwner parameters_;
};

extern template class PBStreamInfo<VideoStreamInfo>;
extern template class PBStreamInfo<AudioStreamInfo>;
extern template class PBStreamInfo<SubtitleStreamInfo>;
extern template class PBStreamInfo<DataStreamInfo>;

}  // namespace zq::vornik::lumora::command
