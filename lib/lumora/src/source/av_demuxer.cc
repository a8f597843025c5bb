#include "source/av_demuxer.h"

#include "support/ffmpeg_init.h"
#include "utility/logger.h"
#include "utility/reactor.h"
#include "utility/thread_pool.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avdemuxer");

namespace {

// Never destroyed: a run in loop mode keeps its thread until the process
// ends, and joining it from a static destructor would hang the exit.
utility::ThreadPool& demuxer_pool() {
    static auto* pool = new utility::ThreadPool("avdemuxer", 5);
    return *pool;
}

}  // namespace

AVDemuxer::AVDemuxer(const DemuxerSettings& settings)
    : uri_(settings.uri),
      channel_name_(settings.channel_name ? *settings.channel_name : settings.uri),
      stream_name_template_(settings.stream_name_template),
      programs_(settings.programs),
      loop_(settings.loop),
      timeout_ms_(settings.timeout_ms),
      shift_enabled_(settings.shift),
      realtime_(settings.realtime) {
    static const bool initialised = (ffmpeg::ffmpeg_init(), true);
    (void)initialised;
    ULOG_NOTICE(log_group) << "AVDemuxer timeout ms: " << timeout_ms_;
}

AVDemuxer::~AVDemuxer() {
    ULOG_INFO(log_group) << "Destroy AVDemuxer";
    options_.clear();
    cancel_timer();
    stored_packets_.clear();
}

void AVDemuxer::set_option(const std::string& key, const std::string& value) { options_[key] = value; }

void AVDemuxer::handler(const command::StartAll*) {
    boost::weak_ptr<AVDemuxer> self = boost::static_pointer_cast<AVDemuxer>(shared_from_this());
    const bool loop = loop_;
    demuxer_pool().schedule([self, loop] { worker(self, loop); });
}

void AVDemuxer::restart_timer() {
    if (timeout_ms_ == 0) return;
    utility::Reactor* reactor = utility::Reactor::instance();
    reactor->cancel_timer(timeout_timer_);
    // The handler runs on the main reactor thread and may outlive the
    // filter: a cancel posted from the run's thread can arrive too late.
    boost::weak_ptr<AVDemuxer> self = boost::static_pointer_cast<AVDemuxer>(shared_from_this());
    timeout_timer_ = reactor->set_timer(
        [self] {
            if (auto filter = self.lock()) {
                ULOG_WARNING(log_group) << "AVDemuxer interrupted";
                filter->interrupted_.store(true);
            }
        },
        timeout_ms_);
}

void AVDemuxer::cancel_timer() {
    if (timeout_timer_.expired()) return;
    utility::Reactor::instance()->cancel_timer(timeout_timer_);
    timeout_timer_.reset();
}

}  // namespace zq::vornik::lumora
