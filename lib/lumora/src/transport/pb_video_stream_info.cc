/*
 * Answers a video stream's size, ratios and pixel format from the record at each call, so a bad
 * ratio throws from its getter and not from the constructor.
 */
#include "transport/pb_video_stream_info.h"

#include "proto/mediaproto.pb.h"
#include "transport/enum_conversions.h"

namespace zq::vornik::lumora::command {

PBVideoStreamInfo::PBVideoStreamInfo(PbRecord record, ChannelPtr channel)
    : PBStreamInfo(std::move(record), std::move(channel)), media_(&stream_->videomt()) {}

std::int32_t PBVideoStreamInfo::width() const { return static_cast<std::int32_t>(media_->width()); }

std::int32_t PBVideoStreamInfo::height() const { return static_cast<std::int32_t>(media_->height()); }

// 0/1 gives 25/1, while 25/0, or a numerator above the int range such as 2147483648, throws
// boost::bad_rational.
boost::rational<int> PBVideoStreamInfo::fps() const {
    const std::uint32_t num = media_->fps_num() == 0 ? 25 : media_->fps_num();
    return {num, media_->fps_den()};
}

boost::rational<int> PBVideoStreamInfo::aspect() const { return {media_->aspect_num(), media_->aspect_den()}; }

AVPixelFormat PBVideoStreamInfo::pix_fmt() const {
    return static_cast<AVPixelFormat>(pix_fmt_from_pb(media_->pix_fmt()));
}

}  // namespace zq::vornik::lumora::command
