/*
 * Turns the packet that starts a stream into an open FFmpeg decoder, in software or on a hardware
 * device. The constructor picks the decoder, fills its context from the stream description,
 * gathers the options, attaches the device and opens the decoder last, because FFmpeg reads these
 * settings when it opens. For a device type with a known surface format, FFmpeg later calls back
 * into the object to choose the output format, and that callback builds the surface pool, since
 * the picture size is known by then.
 */
#include "codec/video_decoder_context.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "codec/codec_options.h"
#include "codec/codec_support.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "support/hw_device_context.h"
#include "messages/media_packet.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avvdecoder");

AVPixelFormat hw_pixel_format(const std::string& device_type) {
    switch (av_hwdevice_find_type_by_name(device_type.c_str())) {
        case AV_HWDEVICE_TYPE_VDPAU: return AV_PIX_FMT_VDPAU;
        case AV_HWDEVICE_TYPE_CUDA: return AV_PIX_FMT_CUDA;
        case AV_HWDEVICE_TYPE_VAAPI: return AV_PIX_FMT_VAAPI;
        case AV_HWDEVICE_TYPE_DXVA2: return AV_PIX_FMT_DXVA2_VLD;
        case AV_HWDEVICE_TYPE_QSV: return AV_PIX_FMT_QSV;
        case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return AV_PIX_FMT_VIDEOTOOLBOX;
        case AV_HWDEVICE_TYPE_D3D11VA: return AV_PIX_FMT_D3D11;
        default: return AV_PIX_FMT_NONE;
    }
}

VideoDecoderContext::VideoDecoderContext(const command::MediaPacket& packet,
                                         const codec::CodecOptions& options,
                                         const std::string& codec_name, const std::string& hwaccel)
    : frame(av_frame_alloc()), first_pts_offset(packet.pts_offset()) {
    if (!frame) throw std::bad_alloc();
    const auto info = boost::dynamic_pointer_cast<const command::VideoStreamInfo>(packet.stream());
    if (!info) throw std::runtime_error("Video decoder given a packet without a video stream");

    std::string name = codec_name.empty() ? info->codec() : codec_name;
    // x264 is an encoder only, so its names are mapped to FFmpeg's own H.264 decoder.
    if (name == "x264" || name == "libx264") name = "h264";
    ULOG_INFO(log_group) << "Codec name: " << name;
    const AVCodec* decoder = avcodec_find_decoder_by_name(name.c_str());
    if (!decoder) throw std::runtime_error("Cannot find decoder for " + info->codec());

    context.reset(avcodec_alloc_context3(decoder));
    if (!context) throw std::bad_alloc();
    // Decoders with a delay drop pictures whose parameters differ from the
    // first one rather than hand on a mid-stream change they cannot signal.
    if (decoder->capabilities & AV_CODEC_CAP_DELAY) context->flags |= AV_CODEC_FLAG_DROPCHANGED;

    // Full codec parameters bring their own extradata, so the separate extradata is used only
    // without them.
    if (const AVCodecParameters* parameters = info->codec_parameters()) {
        if (avcodec_parameters_to_context(context.get(), parameters) < 0) throw std::bad_alloc();
    } else if (const auto extradata = info->extradata(); !extradata.empty()) {
        // The context frees this buffer itself, so it must come from FFmpeg's allocator. The
        // zeroed padding is there because bitstream readers may read past the end of the data.
        context->extradata = static_cast<std::uint8_t*>(
            av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) throw std::bad_alloc();
        std::memcpy(context->extradata, extradata.data(), extradata.size());
        context->extradata_size = static_cast<int>(extradata.size());
    }
    context->framerate = AVRational{info->fps().numerator(), info->fps().denominator()};
    // Set after the parameters were copied, so the stream description's pixel format wins over
    // theirs.
    context->pix_fmt = info->pix_fmt();

    codec::DictionaryPtr dictionary;
    codec::dictionary_set(dictionary, "threads", "auto");
    std::string gpu;
    for (const std::string& key : options.keys()) {
        const std::string& value = options.value(key);
        ULOG_INFO(log_group) << "Set video decoder option: " << key << "=" << value;
        codec::dictionary_set(dictionary, key, value);
        // The key has two uses: it stays among the decoder's options and also selects the device
        // opened below.
        if (key == "gpu") gpu = value;
    }

    if (!hwaccel.empty()) {
        // The context gets a reference of its own, which it drops when it is freed.
        context->hw_device_ctx = av_buffer_ref(get_hw_device_context(hwaccel, gpu));
        if (!context->hw_device_ctx) throw std::bad_alloc();
        hw_pix_fmt = hw_pixel_format(hwaccel);
        if (hw_pix_fmt != AV_PIX_FMT_NONE) {
            // The callback is static and finds its object through this pointer. The class cannot
            // be copied, so the pointer stays good as long as the context lives.
            context->opaque = this;
            context->get_format = &VideoDecoderContext::select_hw_format;
        }
    }

    // avcodec_open2 frees the dictionary it is given and puts back one with the entries it did not
    // use. Ownership is therefore let go before the call and taken up again after it, and what is
    // left can be logged as unused.
    AVDictionary* raw = dictionary.release();
    const int opened = avcodec_open2(context.get(), decoder, &raw);
    dictionary.reset(raw);
    if (opened < 0) {
        ULOG_ERROR(log_group) << "Could not open video input codec (error '"
                              << ffmpeg::ffmpeg_error_string(opened) << "')";
        codec::fatal_exit(2);
    }
    codec::log_unused_options(dictionary.get(), log_group);
}

VideoDecoderContext::~VideoDecoderContext() {
    // The decoder is shut down first, while the frame and the surface pool still exist.
    context.reset();
    frame.reset();
    hw_frames.reset();
}

AVPixelFormat VideoDecoderContext::select_hw_format(AVCodecContext* context,
                                                    const AVPixelFormat* offered) {
    auto* self = static_cast<VideoDecoderContext*>(context->opaque);
    for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format != self->hw_pix_fmt) continue;
        // FFmpeg can ask again when the stream's parameters change, so a pool from an earlier call
        // is replaced. Surfaces still in use hold their own references to the old one.
        self->hw_frames.reset(av_hwframe_ctx_alloc(context->hw_device_ctx));
        if (self->hw_frames) {
            auto* frames = reinterpret_cast<AVHWFramesContext*>(self->hw_frames->data);
            // The pool is made of the device's own surfaces, whatever the
            // device type.
            frames->format = self->hw_pix_fmt;
            // The surface format above says where the picture lives; this one says how its pixels
            // are laid out there.
            frames->sw_format = context->sw_pix_fmt;
            frames->width = context->width;
            frames->height = context->height;
            av_hwframe_ctx_init(self->hw_frames.get());
            // The context may still refer to an older pool. That reference is dropped before it
            // gets one to the new pool, while the object keeps its own.
            av_buffer_unref(&context->hw_frames_ctx);
            context->hw_frames_ctx = av_buffer_ref(self->hw_frames.get());
        }
        return *format;
    }
    ULOG_WARNING(log_group) << "Failed to get HW surface format.";
    // Software formats in the offer are not taken as a fallback, so decoding fails here instead of
    // quietly moving to the CPU.
    return AV_PIX_FMT_NONE;
}

}  // namespace zq::vornik::lumora
