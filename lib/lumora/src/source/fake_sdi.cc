/*
 * Keeps the timestamps, lifetime and HTTP control of a synthetic source, while a generator task on
 * a shared pool makes the frames. The start handler counts and queues that task, publishes the
 * data stream, then arms a timer whose callback sends one SCTE-104 packet and arms the next.
 * Generator, timer and HTTP requests meet in the two timestamps under ts_mutex_. Task and timer
 * hold the source weakly, so neither keeps it alive between steps.
 */
#include "source/fake_sdi.h"

#include <cmath>
#include <stdexcept>

#include <boost/regex.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "codec/av_media_pkt.h"
#include "codec/control_request.h"
#include "scte/scte104_message.h"
#include "source/fake_sdi_generator.h"
#include "source/fake_sdi_media.h"
#include "utility/base64.h"
#include "utility/http/response.h"
#include "utility/http/server.h"
#include "utility/logger.h"
#include "utility/reactor.h"
#include "utility/thread_pool.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("fakesdi");

namespace {

constexpr int kScte104PeriodMs = 60000;
const char* const kScte104Template = "CP//AB4AAKsAAAAAAQEBAA4BQAACtAAAAeAEsAAAAA==";

// Every source of the process runs its generator here; each holds one
// worker for as long as it lives.
utility::ThreadPool& generator_pool() {
    // A function-local static is built on the first call, which the FakeSDI constructor makes, so
    // the pool is complete before any source is and outlives a source with static lifetime.
    static utility::ThreadPool pool("fakesdi", 30, -1);
    return pool;
}

// Zero audio tracks pass, as the generator's track loops then do nothing. A zero subtitle period
// must not, since the generator takes a frame number modulo period * 25.
void check(const FakeSdiSettings& settings) {
    if (settings.channel_count <= 0) throw std::invalid_argument("FakeSDI: nChan must be positive");
    if (settings.width <= 0 || settings.height <= 0)
        throw std::invalid_argument("FakeSDI: width and height must be positive");
    if (settings.subtitle_period <= 0) throw std::invalid_argument("FakeSDI: sub_period must be positive");
    if (settings.audio_track_count < 0) throw std::invalid_argument("FakeSDI: num_a_tracks is negative");
}

struct CodecParametersFree {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

}  // namespace

// The comma expression runs check before the move, so bad settings throw before any member is
// built. settings_ is declared first, and the later initializers read it rather than the
// moved-from argument. A period of 2 and a cycle of 0.5 give a subtitle duration of 1000 ms.
FakeSDI::FakeSDI(FakeSdiSettings settings)
    : settings_((check(settings), std::move(settings))),
      subtitle_duration_(static_cast<std::int32_t>(settings_.subtitle_period * settings_.subtitle_cycle * 1000)),
      step_(details::frame_step(settings_.time_base_num, settings_.time_base_den)),
      video_ts_(settings_.start_ts),
      audio_ts_(settings_.start_ts) {
    generator_pool();
}

FakeSDI::~FakeSDI() {
    {
        std::lock_guard lock(timer_mutex_);
        if (!timer_.expired()) utility::Reactor::instance()->cancel_timer(timer_);
    }
    stop_worker();
}

std::pair<std::int64_t, std::int64_t> FakeSDI::get_ts() const {
    std::lock_guard lock(ts_mutex_);
    return {video_ts_, audio_ts_};
}

void FakeSDI::shift_ts() {
    std::lock_guard lock(ts_mutex_);
    video_ts_ += step_;
    audio_ts_ += step_;
}

void FakeSDI::handler(const command::StartAll*) {
    const auto self = boost::dynamic_pointer_cast<FakeSDI>(shared_from_this());
    // Counted before queueing, so wait_for_generators cannot see zero while the task still waits
    // for a worker. The task's end takes the count back; if schedule throws, no task will, and the
    // catch block does it.
    generator_started();
    try {
        generator_pool().schedule([weak = boost::weak_ptr<FakeSDI>(self)] { FakeSdiGenerator(weak).run(); });
    } catch (...) {
        generator_ended();
        throw;
    }

    std::unique_ptr<AVCodecParameters, CodecParametersFree> parameters(avcodec_parameters_alloc());
    if (!parameters) throw std::bad_alloc();
    parameters->codec_type = AVMEDIA_TYPE_DATA;
    parameters->codec_id = AV_CODEC_ID_SCTE_35;
    // The SCTE-104 stream is not part of the published channel.
    boost::intrusive_ptr<const command::DataStreamInfoImpl> data_stream(new command::DataStreamInfoImpl(
        new command::ChannelImpl(""), "data", "scte_104", 0, {1, 1000000}, "", {}, {}, parameters.get()));
    {
        // The timer's packets read it on the reactor thread.
        std::lock_guard lock(timer_mutex_);
        data_stream_ = data_stream;
    }
    // The description goes out before the timer is armed, so it precedes the first packet. The
    // lock above must be released by now, because arm_timer takes the same non-recursive mutex.
    send(data_stream);
    arm_timer();
}

void FakeSDI::arm_timer() {
    const auto weak = boost::weak_ptr<FakeSDI>(boost::dynamic_pointer_cast<FakeSDI>(shared_from_this()));
    std::lock_guard lock(timer_mutex_);
    utility::Reactor* reactor = utility::Reactor::instance();
    // A repeated start replaces the pending timer instead of leaving two chains of packets
    // running.
    if (!timer_.expired()) reactor->cancel_timer(timer_);
    timer_ = reactor->set_timer(
        [weak] {
            if (const auto self = weak.lock()) self->send_packet();
        },
        kScte104PeriodMs);
}

void FakeSDI::send_packet() {
    const std::int64_t video_ts = get_ts().first;
    // Ticks become microseconds, the time base given to the data stream: at 1/1000, tick 40
    // becomes 40000.
    const std::int64_t us = av_rescale_q_rnd(video_ts, {settings_.time_base_num, settings_.time_base_den},
                                             {1, 1000000}, AV_ROUND_NEAR_INF);
    const std::string template_bytes = utility::base64_decode(kScte104Template);
    Scte104Message message(reinterpret_cast<const std::uint8_t*>(template_bytes.data()) + 1,
                           template_bytes.size() - 1);
    message.decode();
    // Every operation in the template gets the configured times, whatever its kind. encode must
    // follow, since message.bytes is what the packet copies.
    for (int i = 0; i < static_cast<int>(message.ops.size()); ++i) {
        message.set_pre_roll_time(i, settings_.pre_roll_time);
        message.set_break_duration(i, settings_.break_duration);
    }
    message.encode(false);

    AVMediaPktPtr packet(new AVMediaPkt);
    if (av_new_packet(packet->packet, static_cast<int>(message.bytes.size())) < 0) throw std::bad_alloc();
    std::copy(message.bytes.begin(), message.bytes.end(), packet->packet->data);
    packet->packet->flags |= AV_PKT_FLAG_KEY;
    packet->packet->pts = us;
    packet->packet->dts = us;
    {
        std::lock_guard lock(timer_mutex_);
        packet->stream_info = data_stream_;
    }
    ULOG_NOTICE(log_group) << "Send scte-104 packet: \""
                           << utility::base64_encode(message.bytes.data(), message.bytes.size()) << '"';
    send(packet);
    ULOG_VERBOSE(log_group) << "Data mediapacket: " << *packet;
    arm_timer();
}

// Both keys are applied under one lock, so get_ts sees the pair from before or after the request,
// not between. Bad values are skipped one by one: v=100 with a=x sets the video timestamp and
// still returns true. Only a shift accepts a minus sign.
bool FakeSDI::change_ts(const boost::shared_ptr<utility::http::Server>& server, bool shift) {
    static const boost::regex digits("[0-9]+");
    static const boost::regex signed_digits("-?[0-9]+");
    const boost::regex& pattern = shift ? signed_digits : digits;
    bool applied = false;
    std::lock_guard lock(ts_mutex_);
    for (const auto& [key, value] : server->target->params) {
        if (key != "v" && key != "a") continue;
        if (!boost::regex_match(value, pattern)) continue;
        std::int64_t number = 0;
        try {
            std::size_t used = 0;
            number = std::stoll(value, &used);
        } catch (const std::out_of_range&) {
            continue;
        }
        // A shift of -40 on 1000 stores 960. On overflow number holds a wrapped sum, but continue
        // leaves ts untouched.
        std::int64_t& ts = key == "v" ? video_ts_ : audio_ts_;
        // A shift past the 64-bit range is refused like a malformed value.
        if (shift && __builtin_add_overflow(ts, number, &number)) continue;
        ts = number;
        applied = true;
    }
    return applied;
}

void FakeSDI::on_http(const boost::shared_ptr<utility::http::Server>& server) {
    const std::string command = codec::control_command(*server);
    if (command == "get_ts") {
        const auto [video, audio] = get_ts();
        codec::respond_ok(*server,
                          "video:    " + std::to_string(video) + "\naudio:    " + std::to_string(audio) +
                              "\ntimebase: " + std::to_string(settings_.time_base_num) + "/" +
                              std::to_string(settings_.time_base_den),
                          "text/plain");
        return;
    }
    if (command != "set_ts" && command != "shift_ts") {
        Filter::on_http(server);
        return;
    }
    utility::http::Response response;
    if (change_ts(server, command == "shift_ts")) {
        response.status = 200;
        response.reason = "OK";
    } else {
        response.status = 400;
        response.reason = "Bad Request";
    }
    server->respond(response);
}

void FakeSDI::generator_started() {
    std::lock_guard lock(generators_mutex_);
    ++generators_;
}

// Notifying under the lock keeps a waiter from returning before notify_all is done.
void FakeSDI::generator_ended() {
    std::lock_guard lock(generators_mutex_);
    --generators_;
    generators_changed_.notify_all();
}

void FakeSDI::wait_for_generators() {
    std::unique_lock lock(generators_mutex_);
    generators_changed_.wait(lock, [this] { return generators_ == 0; });
}

}  // namespace zq::vornik::lumora
