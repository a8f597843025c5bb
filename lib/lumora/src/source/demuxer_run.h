#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "messages/channel.h"
#include "messages/stream_info.h"
#include "support/ffmpeg_utils.h"

struct AVProgram;

namespace zq::vornik::lumora {

class AVDemuxer;

// One run of an AVDemuxer on a pool thread: open and describe the input,
// read it (paced, shifted, looped as configured) and end it. The filter is
// reached through its weak reference only, one strong reference per piece
// of work, so it may be destroyed between two of them.
class DemuxerRun {
public:
    DemuxerRun(boost::weak_ptr<AVDemuxer> filter, bool loop);
    ~DemuxerRun();

    void run();

private:
    struct ProgramDescriptor {
        std::int32_t id;
        std::int32_t index;
        AVProgram* program;
        std::vector<std::int32_t> stream_indexes;
        command::ChannelPtr channel;
    };
    using Seconds = boost::rational<std::int64_t>;

    boost::shared_ptr<AVDemuxer> filter() const;  // throws Gone
    void send(const MessagePtr& message) const;
    void send_stop() const;

    // Each returns false when the run ends (after its Stop was sent).
    bool open_input();
    void choose_programs();
    bool describe_streams();
    void announce();

    void read_loop();
    // Never returns while packets are stored and the filter lives.
    void replay();
    void end_sequence();
    void handle_failure();

    const ProgramDescriptor* program_of(std::int32_t stream_index) const;

    boost::weak_ptr<AVDemuxer> filter_;
    const bool loop_;
    std::string uri_;
    std::string channel_name_;
    std::string filter_name_;
    command::ChannelPtr channel_;
    // Outlives the context: FFmpeg's interrupt callback reads it until the
    // input is closed.
    std::unique_ptr<boost::weak_ptr<AVDemuxer>> interrupt_ref_;
    std::unique_ptr<AVFormatContext, ffmpeg::close_format_input> context_;
    std::vector<ProgramDescriptor> programs_;
    bool has_programs_ = false;
    std::vector<command::StreamInfoPtr> descriptions_;
    std::int32_t scte_stream_ = -1;
    Seconds last_time_{0, 1};
};

}  // namespace zq::vornik::lumora
