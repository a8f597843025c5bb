#include "messages/stream_info_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zq::vornik::lumora::command {

void StreamInfoImpl::CodecParametersFree::operator()(AVCodecParameters* parameters) const {
    avcodec_parameters_free(&parameters);
}

void StreamInfoImpl::BufferUnref::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }

StreamInfoImpl::StreamInfoImpl(ChannelPtr channel, const std::string& name,
                               const std::string& codec, std::uint32_t bitrate,
                               boost::rational<int> time_base, const std::string& extradata,
                               const StringMap& metadata,
                               const AVCodecParameters* codec_parameters, AVBufferRef* hw_frames)
    : channel_(std::move(channel)),
      codec_(codec),
      bitrate_(bitrate),
      time_base_(time_base),
      name_(name),
      extradata_(extradata),
      metadata_(metadata) {
    if (codec_parameters) {
        codec_parameters_.reset(avcodec_parameters_alloc());
        if (!codec_parameters_) throw std::bad_alloc();
        avcodec_parameters_copy(codec_parameters_.get(), codec_parameters);
    }
    if (hw_frames) {
        hw_frames_.reset(av_buffer_ref(hw_frames));
        if (!hw_frames_) throw std::bad_alloc();
    }
}

VideoStreamInfoImpl::VideoStreamInfoImpl(ChannelPtr channel, const std::string& name,
                                         const std::string& codec, std::uint32_t bitrate,
                                         boost::rational<int> time_base,
                                         const std::string& extradata, std::int32_t width,
                                         std::int32_t height, boost::rational<int> fps,
                                         boost::rational<int> aspect, AVPixelFormat pix_fmt,
                                         const StringMap& metadata,
                                         const AVCodecParameters* codec_parameters,
                                         AVBufferRef* hw_frames)
    : StreamInfoImpl(std::move(channel), name, codec, bitrate, time_base, extradata, metadata,
                     codec_parameters, hw_frames),
      width_(width),
      height_(height),
      fps_(fps),
      aspect_(aspect),
      pix_fmt_(pix_fmt) {}

AudioStreamInfoImpl::AudioStreamInfoImpl(ChannelPtr channel, const std::string& name,
                                         const std::string& codec, std::uint32_t bitrate,
                                         boost::rational<int> time_base,
                                         const std::string& extradata, std::int32_t freq,
                                         std::uint64_t layout, AVSampleFormat sample_fmt,
                                         const StringMap& metadata,
                                         const AVCodecParameters* codec_parameters)
    : StreamInfoImpl(std::move(channel), name, codec, bitrate, time_base, extradata, metadata,
                     codec_parameters, nullptr),
      freq_(freq),
      layout_(layout),
      sample_fmt_(sample_fmt) {}

SubtitleStreamInfoImpl::SubtitleStreamInfoImpl(ChannelPtr channel, const std::string& name,
                                               const std::string& codec, std::uint32_t bitrate,
                                               boost::rational<int> time_base,
                                               const std::string& extradata, std::int32_t width,
                                               std::int32_t height, const std::string& header,
                                               const StringMap& metadata,
                                               const AVCodecParameters* codec_parameters)
    : StreamInfoImpl(std::move(channel), name, codec, bitrate, time_base, extradata, metadata,
                     codec_parameters, nullptr),
      width_(width),
      height_(height),
      header_(header) {}

DataStreamInfoImpl::DataStreamInfoImpl(ChannelPtr channel, const std::string& name,
                                       const std::string& codec, std::uint32_t bitrate,
                                       boost::rational<int> time_base,
                                       const std::string& extradata, const StringMap& info,
                                       const StringMap& metadata,
                                       const AVCodecParameters* codec_parameters)
    : StreamInfoImpl(std::move(channel), name, codec, bitrate, time_base, extradata, metadata,
                     codec_parameters, nullptr),
      info_(info) {}

}  // namespace zq::vornik::lumora::command
