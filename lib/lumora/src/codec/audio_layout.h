#pragma once

// FFmpeg 5.1 describes channels with AVChannelLayout, which may name only a
// channel count (order "unspecified"); stream descriptions carry a 64-bit
// channel mask. These are the two conversions between them.

#include <cstdint>

struct AVChannelLayout;

namespace zq::vornik::lumora::codec {

// The mask of a native layout; for a layout that gives only a count,
// FFmpeg's default mask for that count; 0 without channels.
std::uint64_t layout_mask(const AVChannelLayout& layout);

// Sets `layout` from a description's mask. A mask of 0 leaves the layout
// unset, so that a decoder takes it from the stream. Returns FFmpeg's
// result (negative on failure).
int set_layout(AVChannelLayout& layout, std::uint64_t mask);

}  // namespace zq::vornik::lumora::codec
