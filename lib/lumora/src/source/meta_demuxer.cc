#include "source/meta_demuxer.h"

#include <time.h>

#include <chrono>

#include <boost/make_shared.hpp>

#include "messages/media_packet_delegate.h"
#include "source/av_demuxer.h"
#include "utility/logger.h"
#include "utility/mask_secrets.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("metademuxer");

namespace {

// A packet of the current run pointed at the description this filter last
// announced under the packet's stream name.
class RepeatMediaPacket : public command::MediaPacketDelegate {
public:
    RepeatMediaPacket(command::MediaPacketPtr wrapped, command::StreamInfoPtr stream)
        : MediaPacketDelegate(std::move(wrapped)), stream_(std::move(stream)) {}
    command::StreamInfoPtr stream() const override { return stream_; }

private:
    command::StreamInfoPtr stream_;
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

MetaDemuxer::MetaDemuxer(DemuxerSettings settings, const std::vector<std::string>& uris)
    : settings_(std::move(settings)), uris_(uris) {
    if (uris_.empty()) throw std::invalid_argument("MetaDemuxer needs at least one uri");
}

MetaDemuxer::~MetaDemuxer() {
    // Let a reopen in progress finish first; then cut the inner demuxer's
    // run off before any field of this filter goes (its callback already
    // finds this filter expired).
    stop_worker();
    connection_.disconnect();
}

void MetaDemuxer::set_option(const std::string& key, const std::string& value) { options_[key] = value; }

void MetaDemuxer::handler(const command::StartAll*) { reopen(); }

void MetaDemuxer::handler(const command::Stop* message) {
    send(MessagePtr(message));
    reopen();
}

void MetaDemuxer::handler(const command::Channel* message) {
    if (channel_) return;
    channel_ = message;
    send(MessagePtr(message));
}

void MetaDemuxer::handler(const command::StreamInfo* message) {
    streams_[message->name()] = message;
    send(MessagePtr(message));
}

void MetaDemuxer::handler(const command::MediaPacket* message) {
    const command::StreamInfoPtr stream = message->stream();
    if (!stream) return;
    const auto found = streams_.find(stream->name());
    if (found == streams_.end()) return;
    send(MessagePtr(new RepeatMediaPacket(message, found->second)));
}

void MetaDemuxer::reopen() {
    // A filter whose last owner has let go is being destroyed: open nothing.
    const boost::weak_ptr<FilterBase> self = weak_from_this();
    if (self.expired()) return;
    settings_.uri = uris_[static_cast<std::size_t>(restart_counter_) % uris_.size()];
    open_time_ns_ = now_ns();
    ULOG_WARNING(log_group) << "reopen on " << utility::mask_url(settings_.uri);
    if (connection_.connected()) connection_.disconnect();
    inner_ = boost::make_shared<AVDemuxer>(settings_);
    for (const auto& [key, value] : options_) inner_->set_option(key, value);
    inner_->set_name(name());
    // A weak reference, so that a message sent while this filter is being
    // destroyed finds nothing to post to.
    connection_ = inner_->output_signal().connect([self](const MessageBase* message) {
        if (const auto filter = self.lock()) filter->post(MessagePtr(message));
    });
    send_start_all(inner_);
    const std::int64_t elapsed_ns = now_ns() - open_time_ns_;
    ULOG_WARNING(log_group) << "number of restarts=" << restart_counter_ << ", time=" << elapsed_ns / 1000000 << "ms";
    if (elapsed_ns <= 9999999) {
        timespec pause{1, 0};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    ++restart_counter_;
}

}  // namespace zq::vornik::lumora
