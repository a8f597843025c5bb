#pragma once

#include <cstdint>
#include <string>

#include "codec/ffmpeg_owners.h"

namespace zq::vornik::lumora {
namespace command {
class MediaPacket;
}
namespace codec {
class CodecOptions;
}

// One open FFmpeg video decoder, made from the packet that starts it.
class VideoDecoderContext {
public:
    // Opens the decoder named `codec_name` (or by the packet's stream) with
    // the options, on the `hwaccel` device when that is not empty. Throws
    // std::runtime_error for an unknown decoder or device; a decoder that
    // does not open ends the process.
    VideoDecoderContext(const command::MediaPacket& packet, const codec::CodecOptions& options,
                        const std::string& codec_name, const std::string& hwaccel);
    ~VideoDecoderContext();

    VideoDecoderContext(const VideoDecoderContext&) = delete;
    VideoDecoderContext& operator=(const VideoDecoderContext&) = delete;

    codec::CodecContextPtr context;
    codec::FramePtr frame;
    // The pts offset of the opening packet: a stand-in for pictures the
    // decoder returns without any timestamp.
    std::int64_t first_pts_offset;
    // The surface format of the device type; AV_PIX_FMT_NONE in software.
    AVPixelFormat hw_pix_fmt = AV_PIX_FMT_NONE;
    codec::BufferPtr hw_frames;

private:
    static AVPixelFormat select_hw_format(AVCodecContext* context, const AVPixelFormat* offered);
};

// The surface format of an FFmpeg device type name; AV_PIX_FMT_NONE for a
// type without one or an unknown name.
AVPixelFormat hw_pixel_format(const std::string& device_type);

}  // namespace zq::vornik::lumora
