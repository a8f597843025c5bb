/*
 * Lets a filter present an altered stream without copying its description. Each wrapper holds a
 * handle to the original and passes every value getter on to it, so a derived class overrides just
 * what differs. Wrappers can be stacked, in which case a call travels down until a class answers
 * it. stream() and print() are not forwarded: the first names the wrapper itself, and the second
 * picks up overridden values through the getters.
 */
#pragma once

#include "messages/stream_info.h"

namespace zq::vornik::lumora::command {

// Forwarding wrappers: a filter that changes one property of a stream
// derives from one of these and overrides that operation. The wrapper is a
// stream of its own (its stream() is itself) in the wrapped one's channel.
#define LUMORA_STREAM_INFO_FORWARDERS                                                           \
    std::string codec() const override { return wrapped_->codec(); }                          \
    std::uint32_t bitrate() const override { return wrapped_->bitrate(); }                     \
    boost::rational<int> time_base() const override { return wrapped_->time_base(); }          \
    std::string name() const override { return wrapped_->name(); }                             \
    Bytes extradata() const override { return wrapped_->extradata(); }                         \
    StringMap metadata() const override { return wrapped_->metadata(); }                       \
    const AVCodecParameters* codec_parameters() const override {                                \
        return wrapped_->codec_parameters();                                                    \
    }                                                                                           \
    ChannelPtr channel() const override { return wrapped_->channel(); }

// Overriding one getter leaves the others as they were: a subclass with a new width() still
// returns the wrapped stream's codec_parameters(), with the width stored there.
class VideoStreamInfoDelegate : public VideoStreamInfo {
public:
    // The handle must not be null, since the getters dereference it without a check. Taking it by
    // value and moving it saves a second change of the atomic count.
    explicit VideoStreamInfoDelegate(VideoStreamInfoPtr wrapped) : wrapped_(std::move(wrapped)) {}

    std::int32_t width() const override { return wrapped_->width(); }
    std::int32_t height() const override { return wrapped_->height(); }
    boost::rational<int> fps() const override { return wrapped_->fps(); }
    boost::rational<int> aspect() const override { return wrapped_->aspect(); }
    AVPixelFormat pix_fmt() const override { return wrapped_->pix_fmt(); }
    // Forwarded for video alone; the other kinds inherit the null answer from StreamInfo.
    AVBufferRef* hw_frames() const override { return wrapped_->hw_frames(); }
    // The macro body names wrapped_, so a class that uses it needs a member with exactly that
    // name.
    LUMORA_STREAM_INFO_FORWARDERS

    const VideoStreamInfoPtr& wrapped() const { return wrapped_; }

protected:
    // Keeps the original alive as long as the wrapper, which also keeps valid the extradata view
    // and the raw pointers handed out from it. Subclasses read it to work out their changed
    // values.
    VideoStreamInfoPtr wrapped_;
};

class AudioStreamInfoDelegate : public AudioStreamInfo {
public:
    explicit AudioStreamInfoDelegate(AudioStreamInfoPtr wrapped) : wrapped_(std::move(wrapped)) {}

    std::int32_t freq() const override { return wrapped_->freq(); }
    // channel_count() follows an override of this getter, just as bytes_per_sample() follows
    // sample_fmt().
    std::uint64_t layout() const override { return wrapped_->layout(); }
    AVSampleFormat sample_fmt() const override { return wrapped_->sample_fmt(); }
    LUMORA_STREAM_INFO_FORWARDERS

    const AudioStreamInfoPtr& wrapped() const { return wrapped_; }

protected:
    AudioStreamInfoPtr wrapped_;
};

class SubtitleStreamInfoDelegate : public SubtitleStreamInfo {
public:
    explicit SubtitleStreamInfoDelegate(SubtitleStreamInfoPtr wrapped)
        : wrapped_(std::move(wrapped)) {}

    std::int32_t width() const override { return wrapped_->width(); }
    std::int32_t height() const override { return wrapped_->height(); }
    // An override that returns other bytes must keep them in a member, because Bytes does not own
    // them.
    Bytes header() const override { return wrapped_->header(); }
    LUMORA_STREAM_INFO_FORWARDERS

    const SubtitleStreamInfoPtr& wrapped() const { return wrapped_; }

protected:
    SubtitleStreamInfoPtr wrapped_;
};

class DataStreamInfoDelegate : public DataStreamInfo {
public:
    explicit DataStreamInfoDelegate(DataStreamInfoPtr wrapped) : wrapped_(std::move(wrapped)) {}

    // Returns a map by value, so an override can call this, edit the result and return it without
    // touching the wrapped stream.
    StringMap info() const override { return wrapped_->info(); }
    LUMORA_STREAM_INFO_FORWARDERS

    const DataStreamInfoPtr& wrapped() const { return wrapped_; }

protected:
    DataStreamInfoPtr wrapped_;
};

#undef LUMORA_STREAM_INFO_FORWARDERS

}  // namespace zq::vornik::lumora::command
