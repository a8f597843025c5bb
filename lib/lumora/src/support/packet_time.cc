/*
 * Turns timestamps into exact seconds by multiplying ticks with the stream's time base; the packet
 * functions all end in ts_time.
 */
#include "support/packet_time.h"

namespace zq::vornik::lumora {

Seconds ts_time(std::int64_t ts, boost::rational<int> time_base) {
    // The rational reduces itself: 3000 ticks at 1/90000 give 1/30.
    return Seconds(ts * time_base.numerator(), time_base.denominator());
}

Seconds dts_time(const command::MediaPacket& packet) {
    return ts_time(packet.dts(), packet.stream()->time_base());
}

Seconds pts_time(const command::MediaPacket& packet) {
    // The offset is in ticks too, so it is added before the conversion.
    return ts_time(packet.dts() + packet.pts_offset(), packet.stream()->time_base());
}

Seconds dts_time_of(const command::MediaPacketPtr& packet) { return dts_time(*packet); }

Seconds pts_time_of(const command::MediaPacketPtr& packet) { return pts_time(*packet); }

}  // namespace zq::vornik::lumora
