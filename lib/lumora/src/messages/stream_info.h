/*
 * Defines the read-only interface that filters use to learn about a stream, with one abstract
 * class for each of video, audio, subtitles and data. The concrete classes add no message type of
 * their own, so value holders and wrappers of one kind share a dispatch id and reach the same
 * handlers. Printing and the derived audio figures are built here on the virtual getters, so
 * implementers supply only the values.
 */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include <boost/rational.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "messages/channel.h"
#include "messages/from_channel.h"
#include "messages/message.h"

// Declared at global scope to match the FFmpeg types; inside the namespace these would be new,
// unrelated types.
struct AVCodecParameters;
struct AVBufferRef;

namespace zq::vornik::lumora::command {

using StringMap = std::unordered_map<std::string, std::string>;
using Bytes = std::span<const std::uint8_t>;

// The description of one stream. A stream has no number in memory: it is
// this object, and packets name their stream by handle.
class StreamInfo : public Message<StreamInfo, MessageBase>, public FromStream {
public:
    virtual std::string codec() const = 0;
    // print() shows this value times eight: 1000 here is logged as bitrate=8000.
    virtual std::uint32_t bitrate() const = 0;
    virtual boost::rational<int> time_base() const = 0;
    virtual std::string name() const = 0;
    // A view and not a copy: the bytes must stay in place as long as the description lives.
    virtual Bytes extradata() const = 0;
    virtual StringMap metadata() const = 0;
    // Makes a new counted handle from this, so the object must be on the heap and already held by
    // a handle. Otherwise the temporary handle would be the last one and delete it.
    StreamInfoPtr stream() const override { return this; }
    // The pointer stays owned by the description; null means that there are no parameters.
    virtual const AVCodecParameters* codec_parameters() const { return nullptr; }
    // Borrowed as well: a caller that needs the context for longer takes its own reference with
    // av_buffer_ref.
    virtual AVBufferRef* hw_frames() const { return nullptr; }
};

class VideoStreamInfo : public Message<VideoStreamInfo, StreamInfo> {
public:
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual boost::rational<int> fps() const = 0;
    virtual boost::rational<int> aspect() const = 0;
    virtual AVPixelFormat pix_fmt() const = 0;

    void print(std::ostream& out) const override;
};

class AudioStreamInfo : public Message<AudioStreamInfo, StreamInfo> {
public:
    virtual std::int32_t freq() const = 0;
    virtual std::uint64_t layout() const = 0;
    virtual AVSampleFormat sample_fmt() const = 0;

    // Computed from layout() on each call, so a class that overrides layout() gets a matching
    // count.
    int channel_count() const;
    int bytes_per_sample() const;

    void print(std::ostream& out) const override;
};

class SubtitleStreamInfo : public Message<SubtitleStreamInfo, StreamInfo> {
public:
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual Bytes header() const = 0;

    void print(std::ostream& out) const override;
};

class DataStreamInfo : public Message<DataStreamInfo, StreamInfo> {
public:
    virtual StringMap info() const = 0;

    void print(std::ostream& out) const override;
};

using VideoStreamInfoPtr = boost::intrusive_ptr<const VideoStreamInfo>;
using AudioStreamInfoPtr = boost::intrusive_ptr<const AudioStreamInfo>;
using SubtitleStreamInfoPtr = boost::intrusive_ptr<const SubtitleStreamInfo>;
using DataStreamInfoPtr = boost::intrusive_ptr<const DataStreamInfo>;

}  // namespace zq::vornik::lumora::command
