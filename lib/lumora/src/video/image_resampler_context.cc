/*
 * Describes the resampler's output stream and works out its data rate from the output picture size
 * and the source's frame rate.
 */
#include "video/image_resampler_context.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace zq::vornik::lumora::details {

ImageResamplerContext::ImageResamplerContext(std::string name, command::VideoStreamInfoPtr source,
                                             const ResampleGeometry& geometry,
                                             ffmpeg::SwsContextPtr scaler)
    : name_(std::move(name)),
      source_(std::move(source)),
      geometry_(geometry),
      scaler_(std::move(scaler)) {}

ImageResamplerContext::~ImageResamplerContext() = default;

// For 64x48 yuv420p at 25 pictures a second this is 4608 * 25 = 115200. The product is formed in
// 64 bits before dividing, so rates such as 30000/1001 lose little.
std::uint32_t ImageResamplerContext::bitrate() const {
    const int picture = av_image_get_buffer_size(geometry_.pix_fmt, geometry_.width, geometry_.height, 1);
    // A negative size is libavutil's error code.
    if (picture <= 0) return 0;
    const boost::rational<int> fps = source_->fps();
    if (fps.denominator() == 0) return 0;
    // Bytes per second of raw pictures; boost keeps fps in lowest terms.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(picture) * fps.numerator() /
                                      fps.denominator());
}

}  // namespace zq::vornik::lumora::details
