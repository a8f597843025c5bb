#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <boost/weak_ptr.hpp>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/stream_info_impl.h"

namespace utility {
struct TimerInfo;
}

namespace zq::vornik::lumora {

// What a synthetic source produces and how it misbehaves.
struct FakeSdiSettings {
    std::set<int> muted_channels;
    std::string channel_name = "fakesdi";
    std::int32_t width = 720;
    std::int32_t height = 576;
    std::int32_t channel_count = 2;
    double disconnect_chance = 0;
    double video_drop_chance = 0;
    double audio_drop_chance = 0;
    double subtitle_cycle = 1;
    // Seconds of fault-free output before faults are simulated.
    std::int32_t stable_for = 0;
    bool emulate_live = true;
    bool interlaced = false;
    std::int32_t time_base_num = 1;
    std::int32_t time_base_den = 1000;
    std::int64_t start_ts = 0;
    // Seconds between subtitles.
    std::int32_t subtitle_period = 1;
    std::int32_t audio_track_count = 1;
    std::uint16_t pre_roll_time = 30000;
    std::uint16_t break_duration = 300;
};

// A stand-in for an SDI capture card: one channel of UYVY pictures at 25
// per second, S16 tones, ASS subtitles and an SCTE-104 packet a minute,
// in real time or as fast as the receivers take them, with simulated
// drops and disconnects after a stable phase. Its timestamps can be read,
// set and shifted over HTTP while it runs.
class FakeSDI : public Filter, public Handler<command::StartAll> {
public:
    // Throws std::invalid_argument for settings no source can have (no
    // channels, no picture, a time base or subtitle period that is not
    // positive).
    explicit FakeSDI(FakeSdiSettings settings);
    ~FakeSDI() override;

    // "get_ts", "set_ts" and "shift_ts" below the module's path.
    void on_http(const boost::shared_ptr<utility::http::Server>& server) override;

    // Starts a generator on the shared pool, publishes the SCTE-104 stream
    // and arms its timer.
    void handler(const command::StartAll* start) override;

    // (video, audio) timestamps.
    std::pair<std::int64_t, std::int64_t> get_ts() const;
    // Both timestamps advance by one frame.
    void shift_ts();
    // Sends one SCTE-104 packet at the current video timestamp and arms the
    // next one.
    void send_packet();

    const FakeSdiSettings& settings() const { return settings_; }
    std::int32_t subtitle_duration_ms() const { return subtitle_duration_; }
    std::int32_t step() const { return step_; }

    // Blocks until no generator of this source runs any more (for a
    // simulated disconnect).
    void wait_for_generators();

private:
    friend class FakeSdiGenerator;

    void generator_started();
    void generator_ended();
    void arm_timer();
    // Applies the digits of each present argument; false when none applied.
    bool change_ts(const boost::shared_ptr<utility::http::Server>& server, bool shift);

    const FakeSdiSettings settings_;
    const std::int32_t subtitle_duration_;
    const std::int32_t step_;
    mutable std::mutex ts_mutex_;
    std::int64_t video_ts_;
    std::int64_t audio_ts_;
    boost::intrusive_ptr<const command::DataStreamInfoImpl> data_stream_;
    std::mutex timer_mutex_;
    boost::weak_ptr<utility::TimerInfo> timer_;
    std::mutex generators_mutex_;
    std::condition_variable generators_changed_;
    int generators_ = 0;
};

}  // namespace zq::vornik::lumora
