/*
 * Answers sample rate, sample format and channel mask from the audio part of a decoded record,
 * translating the wire's sample format to FFmpeg's.
 */
#include "transport/pb_audio_stream_info.h"

#include "proto/mediaproto.pb.h"
#include "support/channel_layout.h"
#include "transport/enum_conversions.h"

namespace zq::vornik::lumora::command {
namespace {

std::uint64_t layout_of(const mediaproto::AudioMediaType& media) {
    if (media.layout().empty()) return default_channel_layout(static_cast<int>(media.nchan()));
    return channel_layout_from_name(media.layout().c_str());
}

}  // namespace

// The order matters: the base sets stream_, media_ points into it, and layout_ is computed through
// media_, so the members must stay declared in this order.
PBAudioStreamInfo::PBAudioStreamInfo(PbRecord record, ChannelPtr channel)
    : PBStreamInfo(std::move(record), std::move(channel)),
      media_(&stream_->audiomt()),
      layout_(layout_of(*media_)) {}

std::int32_t PBAudioStreamInfo::freq() const { return static_cast<std::int32_t>(media_->freq()); }

AVSampleFormat PBAudioStreamInfo::sample_fmt() const {
    // A wire number outside the table comes out as AV_SAMPLE_FMT_NONE.
    return static_cast<AVSampleFormat>(sample_fmt_from_pb(media_->sample_fmt()));
}

}  // namespace zq::vornik::lumora::command
