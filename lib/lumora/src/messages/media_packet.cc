/*
 * Computes and prints packet times, and orders packets by decode time. Packets of one stream
 * compare by raw dts; otherwise each dts becomes an exact fraction of seconds, shifted by the
 * channel starts when the channels differ. The two public predicates share one three-way
 * comparison, so they cannot disagree.
 */
#include "messages/media_packet.h"

#include <ostream>

#include "messages/channel.h"
#include "messages/stream_print.h"

namespace zq::vornik::lumora::command {

std::int64_t MediaPacket::pts() const {
    // Wrapping addition: AV_NOPTS_VALUE plus a negative offset must not be
    // undefined behaviour in a log line.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(dts()) +
                                     static_cast<std::uint64_t>(pts_offset()));
}

void MediaPacket::print(std::ostream& out) const {
    const StreamInfoPtr info = stream();
    const auto tb = details::time_base_of(info);
    const std::int64_t decode = dts();
    const std::int64_t present = pts();
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(3);
    out << "packet(dts=" << decode << '[' << details::seconds_of(decode, tb) << "] pts=" << present
        << '[' << details::seconds_of(present, tb) << "] ";
    // Back to general notation, still with precision 3: 3600 ticks of 1/90000 print as 0.04.
    out.unsetf(std::ios::floatfield);
    if (const std::uint32_t length = duration(); length != 0)
        out << "duration=" << length << '[' << details::seconds_of(length, tb) << "] ";
    out << (is_keyframe() ? 'I' : 'P') << " size=" << data().size() << ' ';
    details::print_stream(out, info);
    out << ')';
}

namespace {

using Time = boost::rational<std::int64_t>;

// Ticks to seconds as a reduced fraction: 93600 at 1/90000 becomes 26/25. Boost cancels common
// factors before it multiplies, which keeps the intermediate values small.
Time scaled(std::int64_t ts, boost::rational<int> time_base) {
    Time time(ts);
    time *= Time(time_base.numerator(), time_base.denominator());
    return time;
}

// -1, 0 or 1 as a decodes before, with or after b.
int compare_dts(const MediaPacketPtr& a, const MediaPacketPtr& b) {
    const StreamInfoPtr sa = a->stream();
    const StreamInfoPtr sb = b->stream();
    // One shared time base makes the raw values comparable. Without a stream there is no time base
    // to convert with, so the raw values are used as well.
    if (sa == sb || !sa || !sb) {
        const auto da = a->dts(), db = b->dts();
        return da < db ? -1 : (db < da ? 1 : 0);
    }
    Time ta = scaled(a->dts(), sa->time_base());
    Time tb = scaled(b->dts(), sb->time_base());
    const ChannelPtr ca = sa->channel();
    const ChannelPtr cb = sb->channel();
    // Within one channel the start would shift both sides equally, so it is left out. Across
    // channels, 1 s into a channel that starts at 1 s comes before 0 s into one that starts at 3
    // s.
    if (ca != cb && ca && cb) {
        ta += scaled(ca->start(), ca->time_base());
        tb += scaled(cb->start(), cb->time_base());
    }
    return ta < tb ? -1 : (tb < ta ? 1 : 0);
}

}  // namespace

bool dts_less(const MediaPacketPtr& a, const MediaPacketPtr& b) { return compare_dts(a, b) < 0; }

bool dts_greater(const MediaPacketPtr& a, const MediaPacketPtr& b) { return compare_dts(a, b) > 0; }

}  // namespace zq::vornik::lumora::command
