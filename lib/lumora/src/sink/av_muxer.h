#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/weak_ptr.hpp>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/gop_slice.h"
#include "messages/media_packet.h"
#include "messages/stream_info.h"
#include "sink/muxer_context.h"

struct AVPacket;

namespace utility {
struct TimerInfo;
}

namespace zq::vornik::lumora {

class OutputFile;

// Writes the configured streams of a pipeline into one FFmpeg output (file,
// named pipe, RTMP, UDP, ...). The output opens once every configured stream
// is described; packets that come earlier wait. Local files can be rotated
// periodically at a video key frame. A failing output is reset and opened
// again by the next packet, under a fresh name for a local file so that
// nothing written is overwritten. The end of every stream and the pipeline's
// StopAll close the output with its trailer.
class AVMuxer : public Filter,
                public Handler<command::StreamInfo>,
                public Handler<command::MediaPacket>,
                public Handler<command::EndOfStream>,
                public Handler<command::GopSlice> {
public:
    using StreamList = MuxerContext::StreamList;
    static constexpr std::int32_t kDefaultErrorBudget = 10;
    static constexpr const char* kDefaultProvider = "lumora.vornik.zq";

    AVMuxer(const std::string& uri, std::string service_name, std::string service_provider,
            const StreamList& stream_list, std::string format, std::int32_t rotation_period_s,
            std::int32_t check_context_s);
    explicit AVMuxer(const std::string& uri);
    ~AVMuxer() override;

    void handler(const command::StreamInfo* message) override;
    void handler(const command::MediaPacket* message) override;
    void handler(const command::GopSlice* message) override;
    void handler(const command::EndOfStream* message) override;
    void handler(const command::StopAll* message) override;
    using Filter::handler;

    void set_option(const std::string& key, const std::string& value);
    // Write errors tolerated before a reset, now and after every reset.
    void set_error_limit(std::int32_t limit);

    std::int32_t error_limit() const { return error_limit_; }
    const std::string& output_uri() const { return output_uri_; }
    const StreamList& stream_list() const { return stream_list_; }
    const std::string& format() const { return format_; }
    const std::string& service_name() const { return service_name_; }
    const std::string& service_provider() const { return service_provider_; }
    std::int32_t rotation_period_ms() const { return rotation_period_ms_; }
    std::int32_t context_timeout_ms() const { return context_timeout_ms_; }
    const std::unordered_map<std::string, std::string>& options() const { return options_; }
    bool output_open() const { return output_open_.load(); }

private:
    // What the reactor's timer callbacks reach the muxer through; the
    // destructor cuts it under the mutex, so a callback never finds a muxer
    // half destroyed.
    struct TimerLink {
        std::mutex mutex;
        AVMuxer* muxer;
    };

    void admit(const command::StreamInfoPtr& description);
    void readmit(const command::MediaPacket& packet);
    void flush_pending(bool check_rotation);
    void check_rotation(const command::MediaPacket& packet);
    void write_packet(const command::MediaPacket& packet);
    void reset_context();
    void rotate();
    // Back to waiting: no output, nothing admitted. With `finish`, the
    // output gets its trailer before it is closed.
    void reset(bool finish);
    void close_output(bool finish);
    void restore_default_entries();

    void set_rotate_flag();
    void on_context_timeout();
    void arm_rotation_timer();

    std::unique_ptr<MuxerContext> context_;
    std::unordered_set<std::string> rejected_streams_;
    StreamList stream_list_;
    std::unordered_map<std::string, command::StreamInfoPtr> accepted_streams_;
    std::unordered_map<std::string, command::StreamInfoPtr> saved_streams_;
    std::unordered_map<std::string, std::string> options_;
    std::string format_;
    std::string uri_;
    std::string output_uri_;
    std::string service_name_;
    std::string service_provider_;
    std::list<command::MediaPacketPtr> pending_packets_;
    std::int32_t ended_streams_ = 0;
    std::int32_t error_budget_ = kDefaultErrorBudget;
    std::int32_t error_limit_ = kDefaultErrorBudget;
    std::int32_t rotation_period_ms_ = 0;
    std::int32_t context_timeout_ms_ = 0;
    std::int64_t last_video_dts_ = 0;
    bool default_streams_;
    // Set once an output was opened at output_uri_: a later open of a local
    // file must not start that file again from its beginning.
    bool output_used_ = false;
    bool stopped_ = false;
    std::atomic<bool> rotate_flag_{false};
    std::atomic<bool> output_open_{false};
    std::shared_ptr<TimerLink> timer_link_;
    boost::weak_ptr<utility::TimerInfo> rotation_timer_;
    boost::weak_ptr<utility::TimerInfo> context_timer_;
    std::unique_ptr<OutputFile> pipe_file_;
    AVPacket* out_packet_;
};

}  // namespace zq::vornik::lumora
