/*
 * Holds stream descriptions as plain values, for code that creates a stream and does not alter an
 * existing one. Each concrete class joins two bases: the abstract message type, which gives it
 * dispatch and handles, and StreamInfoImpl, which stores the common values. An accessor macro
 * connects the two in each class. Nothing is modified after construction, so the getters take no
 * lock.
 */
#pragma once

#include <memory>

#include "messages/stream_info.h"

namespace zq::vornik::lumora::command {

// Values shared by the four value-holding stream descriptions. The channel,
// texts and maps are taken over (callers that move them in are left empty);
// codec parameters are deep-copied and the hardware frames context gets a
// reference of its own, so the caller keeps and frees its own.
class StreamInfoImpl {
public:
    // A deleter type of its own lets unique_ptr release the parameters through libavcodec; it is
    // not run for a null pointer.
    struct CodecParametersFree {
        void operator()(AVCodecParameters* parameters) const;
    };
    // Gives back just the reference this object took, so other holders of the buffer are not
    // affected.
    struct BufferUnref {
        void operator()(AVBufferRef* buffer) const;
    };

    // The last two pointers may be null and are not kept; the object stores what it makes from
    // them.
    StreamInfoImpl(ChannelPtr channel, std::string name, std::string codec,
                   std::uint32_t bitrate, boost::rational<int> time_base,
                   std::string extradata, StringMap metadata,
                   const AVCodecParameters* codec_parameters, AVBufferRef* hw_frames);

protected:
    ChannelPtr channel_;
    std::string codec_;
    // Stored as passed in; the factor of eight is applied in print() alone.
    std::uint32_t bitrate_;
    // boost::rational reduces its value and rejects a zero denominator, so 2/180000 is held as
    // 1/90000.
    boost::rational<int> time_base_;
    std::string name_;
    // A string used as a byte buffer: its size is stored, so zero bytes inside are kept.
    std::string extradata_;
    // Null when no parameters were given. The unique_ptr also makes the class impossible to copy.
    std::unique_ptr<AVCodecParameters, CodecParametersFree> codec_parameters_;
    // Filled only for a video stream that was given a context; the other three constructors pass
    // null.
    std::unique_ptr<AVBufferRef, BufferUnref> hw_frames_;
    StringMap metadata_;
};

// Generates the common accessors of one concrete description class.
#define LUMORA_STREAM_INFO_IMPL_ACCESSORS                                                         \
    std::string codec() const override { return codec_; }                                        \
    std::uint32_t bitrate() const override { return bitrate_; }                                  \
    boost::rational<int> time_base() const override { return time_base_; }                       \
    std::string name() const override { return name_; }                                          \
    Bytes extradata() const override {                                                            \
        return {reinterpret_cast<const std::uint8_t*>(extradata_.data()), extradata_.size()};    \
    }                                                                                             \
    StringMap metadata() const override { return metadata_; }                                    \
    const AVCodecParameters* codec_parameters() const override { return codec_parameters_.get(); } \
    ChannelPtr channel() const override { return channel_; }

// The abstract base comes from MessageBase and has a virtual destructor, while StreamInfoImpl has
// none. Objects must therefore be deleted through their message handles and not through a
// StreamInfoImpl pointer.
class VideoStreamInfoImpl : public VideoStreamInfo, public StreamInfoImpl {
public:
    // The trailing defaults make a description with no metadata, codec parameters or hardware
    // context.
    VideoStreamInfoImpl(ChannelPtr channel, std::string name, std::string codec,
                        std::uint32_t bitrate, boost::rational<int> time_base,
                        std::string extradata, std::int32_t width, std::int32_t height,
                        boost::rational<int> fps, boost::rational<int> aspect, AVPixelFormat pix_fmt,
                        StringMap metadata = {},
                        const AVCodecParameters* codec_parameters = nullptr,
                        AVBufferRef* hw_frames = nullptr);

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    boost::rational<int> fps() const override { return fps_; }
    boost::rational<int> aspect() const override { return aspect_; }
    AVPixelFormat pix_fmt() const override { return pix_fmt_; }
    // Hands out the stored pointer without adding a reference, so it is valid while this
    // description lives.
    AVBufferRef* hw_frames() const override { return hw_frames_.get(); }
    // The accessors are generated in each class because StreamInfoImpl does not derive from
    // StreamInfo, so functions placed there would not override its pure virtual ones.
    LUMORA_STREAM_INFO_IMPL_ACCESSORS

private:
    std::int32_t width_;
    std::int32_t height_;
    boost::rational<int> fps_;
    boost::rational<int> aspect_;
    AVPixelFormat pix_fmt_;
};

// Takes no hardware frames argument, so hw_frames() keeps the null answer of StreamInfo.
class AudioStreamInfoImpl : public AudioStreamInfo, public StreamInfoImpl {
public:
    AudioStreamInfoImpl(ChannelPtr channel, std::string name, std::string codec,
                        std::uint32_t bitrate, boost::rational<int> time_base,
                        std::string extradata, std::int32_t freq, std::uint64_t layout,
                        AVSampleFormat sample_fmt, StringMap metadata = {},
                        const AVCodecParameters* codec_parameters = nullptr);

    std::int32_t freq() const override { return freq_; }
    std::uint64_t layout() const override { return layout_; }
    AVSampleFormat sample_fmt() const override { return sample_fmt_; }
    LUMORA_STREAM_INFO_IMPL_ACCESSORS

private:
    std::int32_t freq_;
    std::uint64_t layout_;
    AVSampleFormat sample_fmt_;
};

class SubtitleStreamInfoImpl : public SubtitleStreamInfo, public StreamInfoImpl {
public:
    // Header is a std::string like name, codec and extradata; pass binary content with its length,
    // or it ends at the first zero byte.
    SubtitleStreamInfoImpl(ChannelPtr channel, std::string name, std::string codec,
                           std::uint32_t bitrate, boost::rational<int> time_base,
                           std::string extradata, std::int32_t width, std::int32_t height,
                           std::string header, StringMap metadata = {},
                           const AVCodecParameters* codec_parameters = nullptr);

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    Bytes header() const override {
        // The cast changes only the element type. The view points into header_ and must not
        // outlive this object.
        return {reinterpret_cast<const std::uint8_t*>(header_.data()), header_.size()};
    }
    LUMORA_STREAM_INFO_IMPL_ACCESSORS

private:
    std::int32_t width_;
    std::int32_t height_;
    std::string header_;
};

class DataStreamInfoImpl : public DataStreamInfo, public StreamInfoImpl {
public:
    DataStreamInfoImpl(ChannelPtr channel, std::string name, std::string codec,
                       std::uint32_t bitrate, boost::rational<int> time_base,
                       std::string extradata, StringMap info,
                       StringMap metadata = {},
                       const AVCodecParameters* codec_parameters = nullptr);

    // Each call copies the whole map, so callers that look up several keys should keep the result.
    StringMap info() const override { return info_; }
    LUMORA_STREAM_INFO_IMPL_ACCESSORS

private:
    StringMap info_;
};

#undef LUMORA_STREAM_INFO_IMPL_ACCESSORS

}  // namespace zq::vornik::lumora::command
