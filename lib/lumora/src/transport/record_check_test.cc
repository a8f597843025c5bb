#include "transport/record_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora {
namespace {

mediaproto::Msg good_start() {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::Start);
  auto* start = msg.mutable_start();
  start->set_start_ts(1);
  start->set_tb_num(1);
  start->set_tb_den(1000000);
  start->set_channel("main");
  return msg;
}

mediaproto::Msg good_video() {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::Stream);
  auto* stream = msg.mutable_stream();
  stream->set_id(0);
  stream->set_type(mediaproto::Stream::VIDEO);
  stream->set_tb_num(1);
  stream->set_tb_den(90000);
  auto* video = stream->mutable_videomt();
  video->set_fps_num(25);
  video->set_fps_den(1);
  video->set_aspect_num(1);
  video->set_aspect_den(1);
  return msg;
}

mediaproto::Msg good_audio() {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::Stream);
  auto* stream = msg.mutable_stream();
  stream->set_id(1);
  stream->set_type(mediaproto::Stream::AUDIO);
  stream->set_tb_num(1);
  stream->set_tb_den(48000);
  return msg;
}

mediaproto::Msg good_slice() {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::GopSlice);
  auto* slice = msg.mutable_gopslice();
  slice->set_ts_num(-10);
  slice->set_ts_den(-4);
  slice->set_duration_num(0);
  slice->set_duration_den(25);
  return msg;
}

constexpr uint32_t kBig = uint32_t{1} << 31;
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

TEST(RecordCheckTest, MalformedRecordsAreRefused) {
  const struct {
    const char* what;
    std::function<mediaproto::Msg()> make;
  } cases[] = {
      {"channel time base 1/0", [] { auto m = good_start(); m.mutable_start()->set_tb_den(0); return m; }},
      {"channel time base 2^31/1", [] { auto m = good_start(); m.mutable_start()->set_tb_num(kBig); return m; }},
      {"stream id 65536", [] { auto m = good_video(); m.mutable_stream()->set_id(65536); return m; }},
      {"stream id 2^32-1", [] { auto m = good_video(); m.mutable_stream()->set_id(UINT32_MAX); return m; }},
      {"stream time base 1/0", [] { auto m = good_audio(); m.mutable_stream()->set_tb_den(0); return m; }},
      {"stream time base 1/2^31", [] { auto m = good_audio(); m.mutable_stream()->set_tb_den(kBig); return m; }},
      {"stream time base 2^31/1", [] { auto m = good_audio(); m.mutable_stream()->set_tb_num(kBig); return m; }},
      {"video fps den 0", [] { auto m = good_video(); m.mutable_stream()->mutable_videomt()->set_fps_den(0); return m; }},
      {"video fps 0/0", [] { auto m = good_video(); auto* v = m.mutable_stream()->mutable_videomt(); v->set_fps_num(0); v->set_fps_den(0); return m; }},
      {"video fps num 2^31", [] { auto m = good_video(); m.mutable_stream()->mutable_videomt()->set_fps_num(kBig); return m; }},
      {"video aspect den 0", [] { auto m = good_video(); m.mutable_stream()->mutable_videomt()->set_aspect_den(0); return m; }},
      {"video without its media part", [] { auto m = good_video(); m.mutable_stream()->clear_videomt(); return m; }},
      {"group start den 0", [] { auto m = good_slice(); m.mutable_gopslice()->set_ts_den(0); return m; }},
      {"group duration den 0", [] { auto m = good_slice(); m.mutable_gopslice()->set_duration_den(0); return m; }},
      {"group start den min", [] { auto m = good_slice(); m.mutable_gopslice()->set_ts_den(kMin64); return m; }},
      {"group duration num min", [] { auto m = good_slice(); m.mutable_gopslice()->set_duration_num(kMin64); return m; }},
  };
  for (const auto& c : cases) {
    const char* defect = record_defect(c.make());
    EXPECT_NE(defect, nullptr) << c.what;
  }
}

TEST(RecordCheckTest, WellFormedRecordsPass) {
  const struct {
    const char* what;
    std::function<mediaproto::Msg()> make;
  } cases[] = {
      {"start", good_start},
      {"video", good_video},
      {"audio without media part", good_audio},
      {"group with negative denominator", good_slice},
      {"stream id at the limit", [] { auto m = good_video(); m.mutable_stream()->set_id(65535); return m; }},
      {"video fps 0/1 reads as 25", [] { auto m = good_video(); m.mutable_stream()->mutable_videomt()->set_fps_num(0); return m; }},
      {"video aspect 0/1", [] { auto m = good_video(); m.mutable_stream()->mutable_videomt()->set_aspect_num(0); return m; }},
      {"largest 32-bit fraction", [] { auto m = good_audio(); m.mutable_stream()->set_tb_num(kBig - 1); m.mutable_stream()->set_tb_den(kBig - 1); return m; }},
      {"packet", [] { mediaproto::Msg m; m.set_type(mediaproto::Msg::MediaPacket); return m; }},
      {"nop", [] { return mediaproto::Msg(); }},
      {"stop", [] { mediaproto::Msg m; m.set_type(mediaproto::Msg::Stop); return m; }},
  };
  for (const auto& c : cases) {
    const char* defect = record_defect(c.make());
    EXPECT_EQ(defect, nullptr) << c.what << ": " << defect;
  }
}

TEST(RecordCheckTest, StreamIdLimitIsConfigurable) {
  auto msg = good_video();
  msg.mutable_stream()->set_id(9);
  EXPECT_EQ(record_defect(msg, 9), nullptr);
  EXPECT_NE(record_defect(msg, 8), nullptr);
}

}  // namespace
}  // namespace zq::vornik::lumora
