#include "source/realtime_pacer.h"

#include <time.h>

#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
}

#include "support/wall_clock.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avdemuxer");

void RealtimePacer::pace(std::int64_t dts, AVRational time_base) {
    if (wall_anchor_ == 0) {
        time_base_ = static_cast<double>(time_base.num) / time_base.den;
        if (dts == AV_NOPTS_VALUE) return;
        wall_anchor_ = now_seconds();
        ts_anchor_ = dts * time_base_;
        ULOG_NOTICE(log_group) << "start time: " << wall_anchor_ << ", start dts time: " << ts_anchor_;
        return;
    }
    if (dts == AV_NOPTS_VALUE) return;
    const double now = now_seconds();
    const double elapsed = now - wall_anchor_;
    const double position = dts * time_base_ - ts_anchor_;
    const double wait = position - elapsed;
    if (wait > 0 && wait < kLongestWait) {
        ULOG_VERBOSE(log_group) << "time from start: " << elapsed << ", dts time: " << position
                                << ", to sleep: " << wait;
        timespec pause;
        pause.tv_sec = static_cast<time_t>(wait);
        pause.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
        nanosleep(&pause, nullptr);
        return;
    }
    wall_anchor_ = now;
    ts_anchor_ = dts * time_base_;
    ULOG_NOTICE(log_group) << "After jump start time: " << wall_anchor_ << ", start dts time: " << ts_anchor_;
}

}  // namespace zq::vornik::lumora
