/*
 * Builds stream descriptions that own everything they report. Each public constructor passes the
 * common values to StreamInfoImpl and then stores those of its own kind. Texts, maps and the
 * channel handle are moved through both levels, while FFmpeg objects are copied or referenced, so
 * the caller's pointers are needed only during the call. A failed FFmpeg allocation is reported as
 * std::bad_alloc, and then no description comes into being.
 */
#include "messages/stream_info_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zq::vornik::lumora::command {

void StreamInfoImpl::CodecParametersFree::operator()(AVCodecParameters* parameters) const {
    // The call wants the address of a pointer so it can null it; here that is just the local
    // parameter. It also frees what the parameters own, such as their extradata.
    avcodec_parameters_free(&parameters);
}

// Drops one reference; the buffer itself goes when its last reference does.
void StreamInfoImpl::BufferUnref::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }

// The two FFmpeg members are missing from the list because they start out null and are filled in
// the body, where failures can be checked.
StreamInfoImpl::StreamInfoImpl(ChannelPtr channel, std::string name,
                               std::string codec, std::uint32_t bitrate,
                               boost::rational<int> time_base, std::string extradata,
                               StringMap metadata,
                               const AVCodecParameters* codec_parameters, AVBufferRef* hw_frames)
    : channel_(std::move(channel)),
      codec_(std::move(codec)),
      bitrate_(bitrate),
      time_base_(time_base),
      name_(std::move(name)),
      extradata_(std::move(extradata)),
      metadata_(std::move(metadata)) {
    // Null is a normal input and leaves the member null, which codec_parameters() then returns.
    if (codec_parameters) {
        // Ownership is taken before the copy, so a throw below frees the half-filled parameters
        // when the members are destroyed.
        codec_parameters_.reset(avcodec_parameters_alloc());
        if (!codec_parameters_) throw std::bad_alloc();
        // Duplicates the extradata too, so the caller may change or free the source afterwards.
        if (avcodec_parameters_copy(codec_parameters_.get(), codec_parameters) < 0)
            throw std::bad_alloc();
    }
    if (hw_frames) {
        // Adds a reference to the same buffer and copies no frames context; a null result means
        // that the new reference could not be allocated.
        hw_frames_.reset(av_buffer_ref(hw_frames));
        if (!hw_frames_) throw std::bad_alloc();
    }
}

// Name and codec are neighbours of the same type, as are width and height, and fps and aspect. The
// compiler will not notice a swapped pair, so keep the order in step with the header and the
// callers.
VideoStreamInfoImpl::VideoStreamInfoImpl(ChannelPtr channel, std::string name,
                                         std::string codec, std::uint32_t bitrate,
                                         boost::rational<int> time_base,
                                         std::string extradata, std::int32_t width,
                                         std::int32_t height, boost::rational<int> fps,
                                         boost::rational<int> aspect, AVPixelFormat pix_fmt,
                                         StringMap metadata,
                                         const AVCodecParameters* codec_parameters,
                                         AVBufferRef* hw_frames)
    : StreamInfoImpl(std::move(channel), std::move(name), std::move(codec), bitrate, time_base,
                     std::move(extradata), std::move(metadata),
                     codec_parameters, hw_frames),
      width_(width),
      height_(height),
      fps_(fps),
      aspect_(aspect),
      pix_fmt_(pix_fmt) {}

// The null passed to the base is the hardware frames context, which this kind does not take.
AudioStreamInfoImpl::AudioStreamInfoImpl(ChannelPtr channel, std::string name,
                                         std::string codec, std::uint32_t bitrate,
                                         boost::rational<int> time_base,
                                         std::string extradata, std::int32_t freq,
                                         std::uint64_t layout, AVSampleFormat sample_fmt,
                                         StringMap metadata,
                                         const AVCodecParameters* codec_parameters)
    : StreamInfoImpl(std::move(channel), std::move(name), std::move(codec), bitrate, time_base,
                     std::move(extradata), std::move(metadata),
                     codec_parameters, nullptr),
      freq_(freq),
      layout_(layout),
      sample_fmt_(sample_fmt) {}

// The header is stored apart from the extradata, and neither is derived from the other.
SubtitleStreamInfoImpl::SubtitleStreamInfoImpl(ChannelPtr channel, std::string name,
                                               std::string codec, std::uint32_t bitrate,
                                               boost::rational<int> time_base,
                                               std::string extradata, std::int32_t width,
                                               std::int32_t height, std::string header,
                                               StringMap metadata,
                                               const AVCodecParameters* codec_parameters)
    : StreamInfoImpl(std::move(channel), std::move(name), std::move(codec), bitrate, time_base,
                     std::move(extradata), std::move(metadata),
                     codec_parameters, nullptr),
      width_(width),
      height_(height),
      header_(std::move(header)) {}

// Info and metadata have the same type and stand side by side here. Metadata goes to the shared
// base, and info stays in this class and is what print() lists.
DataStreamInfoImpl::DataStreamInfoImpl(ChannelPtr channel, std::string name,
                                       std::string codec, std::uint32_t bitrate,
                                       boost::rational<int> time_base,
                                       std::string extradata, StringMap info,
                                       StringMap metadata,
                                       const AVCodecParameters* codec_parameters)
    : StreamInfoImpl(std::move(channel), std::move(name), std::move(codec), bitrate, time_base,
                     std::move(extradata), std::move(metadata),
                     codec_parameters, nullptr),
      info_(std::move(info)) {}

}  // namespace zq::vornik::lumora::command
