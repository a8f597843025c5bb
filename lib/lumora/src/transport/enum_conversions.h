#pragma once

#include <cstdint>

// The record stream numbers pixel and sample formats with enumerations of its
// own; pipeline messages carry FFmpeg's numbers. These translate between the
// two. Every input outside the known table gives -1, the NONE value of both
// sides.
namespace zq::vornik::lumora {

// Wire PixFmt to FFmpeg AVPixelFormat.
int32_t pix_fmt_from_pb(int32_t pb_pix_fmt);
// FFmpeg AVPixelFormat to wire PixFmt.
int32_t pix_fmt_to_pb(int32_t av_pix_fmt);
// FFmpeg's name of the pixel format that pix_fmt_from_pb gives; null where
// FFmpeg has none.
const char* pix_fmt_name(int32_t pb_pix_fmt);

// Wire SampleFmt to FFmpeg AVSampleFormat.
int32_t sample_fmt_from_pb(int32_t pb_sample_fmt);
// FFmpeg AVSampleFormat to wire SampleFmt.
int32_t sample_fmt_to_pb(int32_t av_sample_fmt);
// Bytes per sample of an FFmpeg sample format (0 for an unknown one).
int64_t sample_bytes(int32_t av_sample_fmt);

}  // namespace zq::vornik::lumora
