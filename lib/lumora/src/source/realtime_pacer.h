#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace zq::vornik::lumora {

// Holds video packets back until the wall clock reaches their time, so that
// a file is played out as a live source would send it. A jump of half a
// second or more either way re-anchors instead of sleeping.
class RealtimePacer {
public:
    static constexpr double kLongestWait = 0.5;

    // Sleeps as long as the packet is early; `time_base` is its stream's.
    void pace(std::int64_t dts, AVRational time_base);

private:
    double time_base_ = 0;
    double wall_anchor_ = 0;
    double ts_anchor_ = 0;
};

}  // namespace zq::vornik::lumora
