/*
 * Moves pictures between FFmpeg frames and flat byte buffers. Packing and unpacking take the size
 * from one helper, so both directions agree on the layout, and a hardware surface has to go
 * through the system-memory copy before it can be packed.
 */
#include "codec/raw_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

namespace zq::vornik::lumora::codec {

std::size_t raw_picture_size(AVPixelFormat format, int width, int height) {
    // A 64x48 yuv420p picture gives 3072 + 2 * 768 = 4608 bytes.
    const int size = av_image_get_buffer_size(format, width, height, 1);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

FramePtr to_system_memory(const AVFrame* frame) {
    FramePtr system(av_frame_alloc());
    if (!system || av_hwframe_transfer_data(system.get(), frame, 0) < 0) return nullptr;
    // The transfer moves picture data only; timestamps and other properties need this second copy.
    if (av_frame_copy_props(system.get(), frame) < 0) return nullptr;
    return system;
}

bool pack_picture(const AVFrame* frame, std::uint8_t* out, std::size_t size) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // A refused format gives 0 and passes here; the copy below then reports the failure.
    if (raw_picture_size(format, frame->width, frame->height) > size) return false;
    return av_image_copy_to_buffer(out, static_cast<int>(size), frame->data, frame->linesize, format,
                                   frame->width, frame->height, 1) >= 0;
}

bool unpack_picture(const std::uint8_t* data, std::size_t size, AVFrame* frame) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const std::size_t needed = raw_picture_size(format, frame->width, frame->height);
    if (needed == 0 || size < needed) return false;
    // These only point into `data`; no bytes move until av_image_copy.
    std::uint8_t* planes[4] = {};
    int linesizes[4] = {};
    if (av_image_fill_arrays(planes, linesizes, data, format, frame->width, frame->height, 1) < 0)
        return false;
    av_image_copy(frame->data, frame->linesize, const_cast<const std::uint8_t**>(planes), linesizes,
                  format, frame->width, frame->height);
    return true;
}

}  // namespace zq::vornik::lumora::codec
