/*
 * Translates format numbers by indexing fixed tables built at compile time. The pixel table from
 * wire to FFmpeg is written out by hand and its reverse is derived from it, while the sample table
 * is its own inverse. The four translations share one bounds-checked lookup that turns unknown
 * numbers into -1, and static asserts stop the build if FFmpeg's numbers differ from those the
 * tables expect.
 */
#include "transport/enum_conversions.h"

#include <array>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace zq::vornik::lumora {
namespace {

template <std::size_t N>
int32_t lookup(const std::array<int32_t, N>& table, int32_t value) {
  // Taken as unsigned so that negative inputs fall beyond the table.
  const auto index = static_cast<uint32_t>(value);
  // As unsigned, -1 becomes 4294967295, so this single comparison covers both ends of the table.
  return index < table.size() ? table[index] : -1;
}

constexpr std::array<int32_t, 4> kPixFmtFromPb = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12};

// The size rests on NV12, at 23, being the highest FFmpeg number listed. A listed format above it
// would index past the end, which constant evaluation rejects at compile time.
constexpr std::array<int32_t, AV_PIX_FMT_NV12 + 1> make_pix_fmt_to_pb() {
  std::array<int32_t, AV_PIX_FMT_NV12 + 1> table{};
  // The braces leave zeros, and 0 is a valid wire number, so the gaps must be overwritten with -1
  // first.
  for (auto& entry : table) entry = -1;
  // Wire 1 holds 15, so slot 15 becomes 1; slot 1, which no wire number names, keeps -1.
  for (std::size_t pb = 0; pb < kPixFmtFromPb.size(); ++pb) table[kPixFmtFromPb[pb]] = static_cast<int32_t>(pb);
  return table;
}

constexpr auto kPixFmtToPb = make_pix_fmt_to_pb();

// The wire numbers equal FFmpeg's except that U8 and S16 trade places, so one
// table serves both directions.
constexpr std::array<int32_t, 10> kSampleFmtSwap = {
    AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_U8,  AV_SAMPLE_FMT_S32,  AV_SAMPLE_FMT_FLT,  AV_SAMPLE_FMT_DBL,
    AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_DBLP};

static_assert(AV_PIX_FMT_UYVY422 == 15 && AV_PIX_FMT_YUVJ420P == 12 && AV_PIX_FMT_NV12 == 23,
              "the wire pixel formats are fixed to these FFmpeg numbers");
static_assert(AV_SAMPLE_FMT_U8 == 0 && AV_SAMPLE_FMT_S16 == 1 && AV_SAMPLE_FMT_DBLP == 9,
              "the wire sample formats are fixed to these FFmpeg numbers");

}  // namespace

int32_t pix_fmt_from_pb(int32_t pb_pix_fmt) { return lookup(kPixFmtFromPb, pb_pix_fmt); }

int32_t pix_fmt_to_pb(int32_t av_pix_fmt) { return lookup(kPixFmtToPb, av_pix_fmt); }

const char* pix_fmt_name(int32_t pb_pix_fmt) {
  // An unknown wire number arrives here as -1, for which FFmpeg returns null, so callers must test
  // the result before making a string of it.
  return av_get_pix_fmt_name(static_cast<AVPixelFormat>(pix_fmt_from_pb(pb_pix_fmt)));
}

int32_t sample_fmt_from_pb(int32_t pb_sample_fmt) { return lookup(kSampleFmtSwap, pb_sample_fmt); }

// FFmpeg's 1 (S16) gives 0 here, and wire 0 gives 1 through the same table in sample_fmt_from_pb.
int32_t sample_fmt_to_pb(int32_t av_sample_fmt) { return lookup(kSampleFmtSwap, av_sample_fmt); }

int64_t sample_bytes(int32_t av_sample_fmt) {
  // Asks FFmpeg directly, not the table, so formats without a wire number, such as S64, still get
  // their size.
  return av_get_bytes_per_sample(static_cast<AVSampleFormat>(av_sample_fmt));
}

}  // namespace zq::vornik::lumora
