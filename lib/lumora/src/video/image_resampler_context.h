/*
 * Holds what stays fixed for a resampled stream: its output geometry, its source and its scaler.
 * ImageResampler fills a ResampleGeometry, moves it with the scaler into an ImageResamplerContext,
 * and sends that context downstream as the stream description. Whatever resampling leaves alone,
 * such as the time base, frame rate and channel, is asked of the source on each call.
 */
#pragma once

#include <cstdint>
#include <string>

#include "messages/stream_info.h"
#include "support/ffmpeg_utils.h"

namespace zq::vornik::lumora::details {

// Geometry of one resampled picture stream, fixed at set-up.
struct ResampleGeometry {
    // Size of the output picture, whereas the crops below count pixels of the source picture.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t crop_top = 0;
    std::int32_t crop_bottom = 0;
    std::int32_t crop_left = 0;
    std::int32_t crop_right = 0;
    AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
    // A numerator of 0 stands for an unknown aspect and may reach the output stream.
    boost::rational<int> aspect{0, 1};
    bool deinterlace = false;
};

// The description of a resampler's output stream, and the scaler that
// makes its pictures; it lives as long as the last packet that names it.
class ImageResamplerContext : public command::VideoStreamInfo {
public:
    ImageResamplerContext(std::string name, command::VideoStreamInfoPtr source,
                          const ResampleGeometry& geometry, ffmpeg::SwsContextPtr scaler);
    ~ImageResamplerContext() override;

    std::string codec() const override { return {}; }
    std::uint32_t bitrate() const override;
    // Packets keep their dts unchanged, so the unit has to stay the source's.
    boost::rational<int> time_base() const override { return source_->time_base(); }
    std::string name() const override { return name_; }
    command::Bytes extradata() const override { return {}; }
    command::StringMap metadata() const override { return source_->metadata(); }
    std::int32_t width() const override { return geometry_.width; }
    std::int32_t height() const override { return geometry_.height; }
    boost::rational<int> fps() const override { return source_->fps(); }
    boost::rational<int> aspect() const override { return geometry_.aspect; }
    AVPixelFormat pix_fmt() const override { return geometry_.pix_fmt; }
    command::ChannelPtr channel() const override { return source_->channel(); }

    const command::VideoStreamInfoPtr& source() const { return source_; }
    const ResampleGeometry& geometry() const { return geometry_; }
    // Null in pass-through mode.
    SwsContext* scaler() const { return scaler_.get(); }

private:
    std::string name_;
    // Keeps the source description alive for the forwarding calls above.
    command::VideoStreamInfoPtr source_;
    ResampleGeometry geometry_;
    ffmpeg::SwsContextPtr scaler_;
};

using ImageResamplerContextPtr = boost::intrusive_ptr<const ImageResamplerContext>;

}  // namespace zq::vornik::lumora::details
