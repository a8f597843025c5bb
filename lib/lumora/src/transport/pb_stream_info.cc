/*
 * Answers the accessors shared by the stream views from the decoded record, which each view keeps
 * alive; codec parameters are converted once, at construction. The bodies are compiled here for
 * four kinds, so a further kind needs an instantiation below and its extern line in the header.
 */
#include "transport/pb_stream_info.h"

#include "proto/mediaproto.pb.h"
#include "transport/pb_pairs.h"

namespace zq::vornik::lumora::command {

// Members are initialised in the order the class declares them: stream_ must stay ahead of msg_,
// because moving the record leaves the argument null.
template <class Kind>
PBStreamInfo<Kind>::PBStreamInfo(PbRecord record, ChannelPtr channel)
    : stream_(&record->stream()), channel_(std::move(channel)), msg_(std::move(record)) {
    if (stream_->has_avparams()) parameters_ = codec_parameters_from_pb(stream_->avparams());
}

template <class Kind>
PBStreamInfo<Kind>::~PBStreamInfo() = default;

template <class Kind>
std::string PBStreamInfo<Kind>::codec() const {
    return stream_->codec();
}

template <class Kind>
std::uint32_t PBStreamInfo<Kind>::bitrate() const {
    return stream_->bitrate();
}

template <class Kind>
boost::rational<int> PBStreamInfo<Kind>::time_base() const {
    return {stream_->tb_num(), stream_->tb_den()};
}

template <class Kind>
std::string PBStreamInfo<Kind>::name() const {
    return stream_->name();
}

template <class Kind>
Bytes PBStreamInfo<Kind>::extradata() const {
    if (!stream_->has_extradata()) return {};
    const std::string& bytes = stream_->extradata();
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

template <class Kind>
StringMap PBStreamInfo<Kind>::metadata() const {
    return map_of_pairs(stream_->metadata());
}

template class PBStreamInfo<VideoStreamInfo>;
template class PBStreamInfo<AudioStreamInfo>;
template class PBStreamInfo<SubtitleStreamInfo>;
template class PBStreamInfo<DataStreamInfo>;

}  // namespace zq::vornik::lumora::command
