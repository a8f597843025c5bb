/*
 * Answers a subtitle stream's size and header from the decoded record that the view keeps alive.
 */
#include "transport/pb_subtitle_stream_info.h"

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora::command {

PBSubtitleStreamInfo::PBSubtitleStreamInfo(PbRecord record, ChannelPtr channel)
    : PBStreamInfo(std::move(record), std::move(channel)), media_(&stream_->subtitlemt()) {}

std::int32_t PBSubtitleStreamInfo::width() const { return static_cast<std::int32_t>(media_->width()); }

std::int32_t PBSubtitleStreamInfo::height() const { return static_cast<std::int32_t>(media_->height()); }

// An absent header gives a null pointer. A present one is returned without a copy, so the bytes
// are valid only while the record lives.
Bytes PBSubtitleStreamInfo::header() const {
    if (!media_->has_header()) return {};
    const std::string& bytes = media_->header();
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace zq::vornik::lumora::command
