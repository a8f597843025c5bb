#include "transport/record_check.h"

#include <cstdint>
#include <limits>

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora {
namespace {

constexpr uint32_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

// The views read these pairs as fractions of two signed 32-bit numbers.
bool bad_fraction32(uint32_t num, uint32_t den) { return den == 0 || den > kMaxInt32 || num > kMaxInt32; }

// The most negative number has no positive counterpart, so a fraction holding
// it cannot be brought to a positive denominator.
bool bad_fraction64(int64_t num, int64_t den) { return den == 0 || den == kMinInt64 || num == kMinInt64; }

const char* start_defect(const mediaproto::Start& start) {
  if (bad_fraction32(start.tb_num(), start.tb_den())) return "channel time base out of range";
  return nullptr;
}

const char* stream_defect(const mediaproto::Stream& stream, uint32_t max_stream_id) {
  if (stream.id() > max_stream_id) return "stream id above the limit";
  if (bad_fraction32(stream.tb_num(), stream.tb_den())) return "stream time base out of range";
  if (stream.type() == mediaproto::Stream::VIDEO) {
    const auto& video = stream.videomt();
    // A frame-rate numerator of 0 reads as 25 frames per second.
    const uint32_t fps_num = video.fps_num() == 0 ? 25 : video.fps_num();
    if (bad_fraction32(fps_num, video.fps_den())) return "video frame rate out of range";
    if (bad_fraction32(video.aspect_num(), video.aspect_den())) return "video aspect ratio out of range";
  }
  return nullptr;
}

const char* gop_slice_defect(const mediaproto::GopSlice& slice) {
  if (bad_fraction64(slice.ts_num(), slice.ts_den())) return "group start time out of range";
  if (bad_fraction64(slice.duration_num(), slice.duration_den())) return "group duration out of range";
  return nullptr;
}

}  // namespace

const char* record_defect(const mediaproto::Msg& msg, uint32_t max_stream_id) {
  switch (msg.type()) {
    case mediaproto::Msg::Start:
      return start_defect(msg.start());
    case mediaproto::Msg::Stream:
      return stream_defect(msg.stream(), max_stream_id);
    case mediaproto::Msg::GopSlice:
      return gop_slice_defect(msg.gopslice());
    default:
      return nullptr;
  }
}

}  // namespace zq::vornik::lumora
