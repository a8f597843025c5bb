#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;

namespace zq::vornik::lumora {

// Moves every packet of an input so that the input starts at 0: the first
// packet's dts is the origin, converted to each other stream's time base.
class TimestampShift {
public:
    // `time_base` is the time base of the packet's stream. Packet times
    // without a value stay without one.
    void apply(AVPacket& packet, AVRational time_base);

    bool started() const { return started_; }
    std::int64_t origin() const { return origin_; }

private:
    std::int64_t origin_ = 0;
    bool started_ = false;
    int origin_stream_ = -1;
    AVRational origin_time_base_{0, 1};
};

}  // namespace zq::vornik::lumora
