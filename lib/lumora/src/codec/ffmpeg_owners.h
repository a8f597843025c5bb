#pragma once

// One owner type per FFmpeg object the codec filters hold, so no path can
// leak one. The common ones are the support library's.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include "support/ffmpeg_utils.h"

namespace zq::vornik::lumora::codec {

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferUnref {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct CodecParametersFree {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

using ffmpeg::CodecContextPtr;
using ffmpeg::DictionaryPtr;
using ffmpeg::FramePtr;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;

}  // namespace zq::vornik::lumora::codec
