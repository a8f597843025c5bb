#pragma once

#include <cstdint>

#include <boost/rational.hpp>

#include "messages/media_packet.h"

namespace zq::vornik::lumora {

using Seconds = boost::rational<std::int64_t>;

// Exact times in seconds; a zero time-base denominator throws
// boost::bad_rational.
Seconds ts_time(std::int64_t ts, boost::rational<int> time_base);
Seconds dts_time(const command::MediaPacket& packet);
Seconds pts_time(const command::MediaPacket& packet);
Seconds dts_time_of(const command::MediaPacketPtr& packet);
Seconds pts_time_of(const command::MediaPacketPtr& packet);

}  // namespace zq::vornik::lumora
