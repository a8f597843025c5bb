#pragma once

// Raw-picture packets: one picture's planes packed with alignment 1 in the
// pixel format, width and height of its stream description.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "codec/ffmpeg_owners.h"

namespace zq::vornik::lumora::codec {

// Bytes of one packed picture; 0 for a format or size FFmpeg refuses.
std::size_t raw_picture_size(AVPixelFormat format, int width, int height);

// A system-memory copy of a hardware surface; null when FFmpeg cannot
// transfer it.
FramePtr to_system_memory(const AVFrame* frame);

// Packs the frame's planes (system memory) into `out`. False when `size`
// is short of one picture or FFmpeg refuses.
bool pack_picture(const AVFrame* frame, std::uint8_t* out, std::size_t size);

// Copies a packed picture into the frame's own (writable) buffers. False,
// with nothing read, when `size` is short of one whole picture.
bool unpack_picture(const std::uint8_t* data, std::size_t size, AVFrame* frame);

}  // namespace zq::vornik::lumora::codec
