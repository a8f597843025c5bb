#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "source/demuxer_settings.h"
#include "source/realtime_pacer.h"
#include "source/timestamp_shift.h"

namespace utility {
struct TimerInfo;
}

namespace zq::vornik::lumora {

// Thrown by a demuxer run that finds its filter destroyed.
struct Gone {};

// Reads one input that FFmpeg opens (file or network source) and emits its
// channel, stream descriptions, packets and, at the end, the stream ends and
// the channel stop. Nothing happens before StartAll; each StartAll runs the
// input once on the process-wide "avdemuxer" pool (five threads), so the
// filter's own worker is never blocked by the input. Always owned by a
// boost::shared_ptr: the run reaches the filter through a weak reference.
class AVDemuxer : public Filter, public Handler<command::StartAll> {
public:
    explicit AVDemuxer(const DemuxerSettings& settings);
    ~AVDemuxer() override;

    using Filter::handler;
    void handler(const command::StartAll* message) override;

    // An FFmpeg format option for the next run; a later value of a key wins.
    void set_option(const std::string& key, const std::string& value);

    // Cancels the pending time-out and arms a new one (no-op when the
    // time-out is 0). Once fired, every blocking FFmpeg call of this filter
    // fails at once, for good.
    void restart_timer();
    void cancel_timer();
    bool interrupted() const { return interrupted_.load(); }

    const std::string& uri() const { return uri_; }
    const std::string& channel_name() const { return channel_name_; }
    std::int32_t timeout_ms() const { return timeout_ms_; }
    const std::unordered_map<std::string, std::string>& options() const { return options_; }

private:
    friend class DemuxerRun;

    std::string uri_;
    std::string channel_name_;
    std::string stream_name_template_;
    std::unordered_set<std::int32_t> programs_;
    // Per media type: the next "{{#}}" number.
    std::map<std::int32_t, std::int32_t> stream_counters_;
    TimestampShift shift_;
    // The first pass's packets, replayed in loop mode.
    std::vector<command::MediaPacketPtr> stored_packets_;
    bool loop_;
    std::atomic<bool> interrupted_{false};
    boost::weak_ptr<utility::TimerInfo> timeout_timer_;
    std::int32_t timeout_ms_;
    bool shift_enabled_;
    bool realtime_;
    RealtimePacer pacer_;
    std::unordered_map<std::string, std::string> options_;
};

// One run of the input (open, describe, read, end) on the calling thread;
// `loop` is the filter's loop setting, taken when the run was scheduled.
void worker(boost::weak_ptr<AVDemuxer> filter, bool loop);

}  // namespace zq::vornik::lumora
