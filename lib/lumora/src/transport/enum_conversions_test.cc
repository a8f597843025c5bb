/*
 * Checks the format translations against the generated wire enumerations and FFmpeg's own
 * constants, so a change of numbering on either side shows up here. Tables of input and expected
 * result cover the known formats, the gaps between them and the extremes of the integer range, and
 * a sweep over FFmpeg's pixel formats checks that the two directions agree.
 */
#include "transport/enum_conversions.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora {
namespace {

struct Mapping {
  int32_t input;
  int32_t expected;
};

// Four is the first number past the four-entry wire table, and the negative inputs rely on the
// unsigned comparison in lookup.
TEST(EnumConversionsTest, PixFmtFromWire) {
  const Mapping cases[] = {
      {mediaproto::YUV420P, AV_PIX_FMT_YUV420P}, {mediaproto::UYVY422, AV_PIX_FMT_UYVY422},
      {mediaproto::YUVJ420P, AV_PIX_FMT_YUVJ420P}, {mediaproto::NV12, AV_PIX_FMT_NV12},
      {mediaproto::NONE, AV_PIX_FMT_NONE}, {4, -1}, {-2, -1}, {INT32_MIN, -1}, {INT32_MAX, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(pix_fmt_from_pb(c.input), c.expected) << "wire " << c.input;
}

// YUYV422 and YUV422P fall into gaps inside the reverse table, where only the -1 fill protects
// them from reading as wire 0. NV21 and P010LE lie past its end.
TEST(EnumConversionsTest, PixFmtToWire) {
  const Mapping cases[] = {
      {AV_PIX_FMT_YUV420P, mediaproto::YUV420P}, {AV_PIX_FMT_UYVY422, mediaproto::UYVY422},
      {AV_PIX_FMT_YUVJ420P, mediaproto::YUVJ420P}, {AV_PIX_FMT_NV12, mediaproto::NV12},
      {AV_PIX_FMT_YUYV422, -1}, {AV_PIX_FMT_YUV422P, -1}, {AV_PIX_FMT_NONE, -1},
      {AV_PIX_FMT_NV21, -1}, {AV_PIX_FMT_NV12 + 1, -1}, {AV_PIX_FMT_P010LE, -1}, {INT32_MIN, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(pix_fmt_to_pb(c.input), c.expected) << "ffmpeg " << c.input;
}

TEST(EnumConversionsTest, EveryFfmpegPixFmtThatReachesTheWireComesBack) {
  // Starting at -1 takes in AV_PIX_FMT_NONE as well.
  for (int32_t av = -1; av < AV_PIX_FMT_NB; ++av) {
    const int32_t pb = pix_fmt_to_pb(av);
    // Unmapped formats are skipped, so this test alone would pass with an empty table; the
    // explicit cases above guard against that.
    if (pb != -1) {
      EXPECT_EQ(pix_fmt_from_pb(pb), av) << av;
    }
  }
}

TEST(EnumConversionsTest, PixFmtNameIsFfmpegsNameOrNull) {
  // Both sides are compared as text, since equal names need not share an address. The null results
  // below are compared as pointers, because a std::string must not be built from null.
  EXPECT_EQ(std::string(pix_fmt_name(mediaproto::YUVJ420P)), av_get_pix_fmt_name(AV_PIX_FMT_YUVJ420P));
  EXPECT_EQ(std::string(pix_fmt_name(mediaproto::NV12)), "nv12");
  EXPECT_EQ(pix_fmt_name(mediaproto::NONE), nullptr);
  EXPECT_EQ(pix_fmt_name(99), nullptr);
}

TEST(EnumConversionsTest, SampleFmtBothDirections) {
  // The wire numbers swap U8 and S16 and keep the rest.
  const struct {
    int32_t pb;
    int32_t av;
  } pairs[] = {
      {mediaproto::AudioMediaType::S16, AV_SAMPLE_FMT_S16},   {mediaproto::AudioMediaType::U8, AV_SAMPLE_FMT_U8},
      {mediaproto::AudioMediaType::S32, AV_SAMPLE_FMT_S32},   {mediaproto::AudioMediaType::FLT, AV_SAMPLE_FMT_FLT},
      {mediaproto::AudioMediaType::DBL, AV_SAMPLE_FMT_DBL},   {mediaproto::AudioMediaType::U8P, AV_SAMPLE_FMT_U8P},
      {mediaproto::AudioMediaType::S16P, AV_SAMPLE_FMT_S16P}, {mediaproto::AudioMediaType::S32P, AV_SAMPLE_FMT_S32P},
      {mediaproto::AudioMediaType::FLTP, AV_SAMPLE_FMT_FLTP}, {mediaproto::AudioMediaType::DBLP, AV_SAMPLE_FMT_DBLP},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(sample_fmt_from_pb(p.pb), p.av) << "wire " << p.pb;
    EXPECT_EQ(sample_fmt_to_pb(p.av), p.pb) << "ffmpeg " << p.av;
  }
  // S64 and S64P are FFmpeg's 10 and 11, the first numbers past the ten-entry table. One list
  // serves both directions because they share that table.
  const int32_t unmapped[] = {AV_SAMPLE_FMT_S64, AV_SAMPLE_FMT_S64P, AV_SAMPLE_FMT_NONE, 10, 11, 12, -2, INT32_MIN};
  for (int32_t value : unmapped) {
    EXPECT_EQ(sample_fmt_to_pb(value), -1) << value;
    EXPECT_EQ(sample_fmt_from_pb(value), -1) << value;
  }
  EXPECT_EQ(sample_fmt_from_pb(mediaproto::AudioMediaType::NONE), AV_SAMPLE_FMT_NONE);
}

TEST(EnumConversionsTest, SampleBytes) {
  // S64 has a size although it has no wire number, which shows that sample_bytes does not pass
  // through the translation table.
  const Mapping cases[] = {
      {AV_SAMPLE_FMT_U8, 1}, {AV_SAMPLE_FMT_S16, 2}, {AV_SAMPLE_FMT_S32P, 4}, {AV_SAMPLE_FMT_DBL, 8},
      {AV_SAMPLE_FMT_S64, 8}, {AV_SAMPLE_FMT_NONE, 0}, {1000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_bytes(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zq::vornik::lumora
