#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/from_channel.h"
#include "messages/stream_info.h"
#include "support/ffmpeg_utils.h"

namespace zq::vornik::lumora {

class AVMediaPkt;

// Plays a stored file as a live source: announces the streams it plays,
// then sends their packets on its worker, each video and audio packet no
// earlier than its time on the wall clock counted from the first video
// packet. At the end of the file it rewinds and plays again with timestamps
// that continue where the pass ended, or ends after `play_count` passes (0
// or below: for ever).
class FileDemuxer : public Filter, public Handler<command::StartAll> {
public:
    FileDemuxer(std::string uri, std::int32_t play_count, bool realtime, bool shift_timestamps,
                std::string channel_name, std::int64_t initial_offset, bool wrap_timestamps,
                std::vector<std::string> streams);
    ~FileDemuxer() override;

    // Opens the input, announces the streams and plays; returns only when
    // the play ended early (an exception) or the filter is going away.
    void handler(const command::StartAll* message) override;
    using Filter::handler;
    // "set_offset?offset=N", "shift_offset?offset=N" and "get_offset".
    void on_http(const boost::shared_ptr<utility::http::Server>& server) override;

    const std::string& uri() const { return uri_; }
    std::int32_t play_count() const { return play_count_; }
    bool realtime() const { return realtime_; }
    bool shift_timestamps() const { return shift_timestamps_; }
    bool wrap_timestamps() const { return wrap_timestamps_; }
    std::int64_t initial_offset() const { return initial_offset_; }
    const std::string& channel_name() const { return channel_name_; }
    const std::vector<std::string>& stream_list() const { return stream_list_; }

private:
    struct PlayedStream {
        command::StreamInfoPtr info;
        std::int64_t start_reference = 0;
        // Read by the player for every packet and moved by control requests.
        std::atomic<std::int64_t> offset{0};
        std::int64_t last_dts = 0;
        std::optional<std::int64_t> first_dts;
        std::optional<std::int64_t> second_dts;
        std::int64_t step = 0;
        std::int64_t start_time = 0;
        std::int64_t duration = 0;
    };

    void open_input();
    void setup_streams();
    void select_streams(std::map<int, std::string>& identifiers);
    void play();
    void handle_packet(boost::intrusive_ptr<AVMediaPkt> packet);
    // False when the play has ended.
    bool end_of_file();
    void rewind();
    void end_streams();
    void retime_splice(AVMediaPkt& packet, PlayedStream& stream);
    void sleep_until(std::int64_t dts, const PlayedStream& stream);
    PlayedStream& played(int index);

    std::string uri_;
    std::int32_t play_count_;
    bool realtime_;
    bool shift_timestamps_;
    bool wrap_timestamps_;
    std::int64_t initial_offset_;
    std::string channel_name_;
    std::vector<std::string> stream_list_;
    ffmpeg::InputContextPtr input_;
    command::ChannelPtr channel_;
    std::map<int, std::string> selection_;
    std::map<int, std::unique_ptr<PlayedStream>> streams_;
    double time_base_ = 0;
    std::atomic<double> anchor_wall_{0};
    double anchor_dts_ = 0;
    std::atomic<bool> leaving_{false};
    // Set once the stream table is complete; control requests before that
    // find no streams, since the table is still being built on the worker.
    std::atomic<bool> streams_ready_{false};
};

}  // namespace zq::vornik::lumora
