#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "filter/filter.h"
#include "messages/channel.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "messages/stream_info.h"
#include "source/demuxer_settings.h"

namespace zq::vornik::lumora {

class AVDemuxer;

// Keeps an input alive for the life of the pipeline: every time its inner
// AVDemuxer ends a run (its Stop), a new inner demuxer opens the next URI of
// the list, cyclically. Downstream sees one channel, every run's stream
// descriptions, and every packet pointed at the description last announced
// under its stream name.
class MetaDemuxer : public Filter,
                    public Handler<command::StartAll>,
                    public Handler<command::Stop>,
                    public Handler<command::Channel>,
                    public Handler<command::StreamInfo>,
                    public Handler<command::MediaPacket> {
public:
    MetaDemuxer(DemuxerSettings settings, const std::vector<std::string>& uris);
    ~MetaDemuxer() override;

    using Filter::handler;
    void handler(const command::StartAll* message) override;
    void handler(const command::Stop* message) override;
    void handler(const command::Channel* message) override;
    void handler(const command::StreamInfo* message) override;
    void handler(const command::MediaPacket* message) override;

    // Applied to every inner demuxer; a later value of a key wins.
    void set_option(const std::string& key, const std::string& value);

    std::int32_t restarts() const { return restart_counter_; }
    const std::vector<std::string>& uris() const { return uris_; }
    const DemuxerSettings& settings() const { return settings_; }
    const std::map<std::string, std::string>& options() const { return options_; }

private:
    void reopen();

    boost::shared_ptr<AVDemuxer> inner_;
    std::int32_t restart_counter_ = 0;
    boost::signals2::connection connection_;
    DemuxerSettings settings_;
    std::map<std::string, std::string> options_;
    command::ChannelPtr channel_;
    std::unordered_map<std::string, command::StreamInfoPtr> streams_;
    std::vector<std::string> uris_;
    std::int64_t open_time_ns_ = 0;
};

}  // namespace zq::vornik::lumora
