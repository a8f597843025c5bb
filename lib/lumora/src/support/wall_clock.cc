/*
 * Reads the system's wall clock with gettimeofday; setting the clock can make later values
 * smaller, so these are points in time, not a steady timer.
 */
#include "support/wall_clock.h"

#include <sys/time.h>

namespace zq::vornik::lumora {

std::int64_t now_us() {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Widened before multiplying, since microseconds outgrow 32 bits within an hour.
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_usec;
}

double now_seconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 0.000001;
}

}  // namespace zq::vornik::lumora
