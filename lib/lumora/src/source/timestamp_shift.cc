#include "source/timestamp_shift.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace zq::vornik::lumora {

void TimestampShift::apply(AVPacket& packet, AVRational time_base) {
    if (!started_) {
        // Without a dts there is no origin yet: wait for the first packet
        // that has one rather than shifting everything by AV_NOPTS_VALUE.
        if (packet.dts == AV_NOPTS_VALUE) return;
        origin_ = packet.dts;
        origin_stream_ = packet.stream_index;
        origin_time_base_ = time_base;
        started_ = true;
    }
    const std::int64_t offset = packet.stream_index == origin_stream_
                                    ? origin_
                                    : av_rescale_q(origin_, origin_time_base_, time_base);
    if (packet.dts != AV_NOPTS_VALUE) packet.dts -= offset;
    if (packet.pts != AV_NOPTS_VALUE) packet.pts -= offset;
}

}  // namespace zq::vornik::lumora
