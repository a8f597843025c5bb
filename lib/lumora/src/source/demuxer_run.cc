/*
 * Carries one run of an AVDemuxer from opening the input to the closing EndOfStream and Stop
 * messages. run() opens the input, chooses programs, describes and announces the streams, then
 * reads packets and passes each on with the description of its stream; with loop set, the packets
 * are also stored and replayed at later times. Programs must be chosen before streams are
 * described, because a stream's name may use its program. The run keeps only a weak pointer to the
 * filter, and filter() throws Gone once it has expired, which breaks off any step. descriptions_
 * is indexed by FFmpeg's stream index.
 */
#include "source/demuxer_run.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <unordered_set>

#include <boost/algorithm/string/predicate.hpp>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "codec/av_media_pkt.h"
#include "messages/control.h"
#include "messages/media_packet_delegate.h"
#include "source/av_demuxer.h"
#include "source/stream_description.h"
#include "source/stream_naming.h"
#include "support/ffmpeg_error.h"
#include "support/packet_time.h"
#include "utility/base64.h"
#include "utility/logger.h"
#include "utility/mask_secrets.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avdemuxer");

namespace {

// The packet of a loop replay: the stored packet, later in time.
class PacketWithOffset : public command::MediaPacketDelegate {
public:
    // Only dts is replaced here; the stored packet is wrapped, not changed, so the same one can be
    // wrapped again in each round with another time.
    PacketWithOffset(command::MediaPacketPtr wrapped, std::int64_t dts)
        : MediaPacketDelegate(std::move(wrapped)), dts_(dts) {}
    std::int64_t dts() const override { return dts_; }

private:
    std::int64_t dts_;
};

class RunScope : public utility::logger::Scope {
public:
    // The channel name falls back to the input's URI, which may hold credentials, so it is masked
    // before it enters the log text.
    RunScope(const std::string& filter_name, const std::string& channel_name)
        : text_("demuxer[" + filter_name + "] channel=" + utility::mask_url(channel_name)) {}
    void print(std::ostream& out) const override { out << text_; }

private:
    std::string text_;
};

// Option values that may carry credentials (HTTP headers, SRT passphrases,
// decryption keys) never reach the log in the clear.
bool is_secret_option(const std::string& key) {
    return utility::is_secret_name(key) || boost::algorithm::icontains(key, "passphrase") ||
           boost::algorithm::icontains(key, "header") || boost::algorithm::icontains(key, "cookie") ||
           boost::algorithm::icontains(key, "auth");
}

// A value whose key looks secret is hidden whole. Other values still pass through mask_url, since
// an option can itself be a URL.
std::string loggable_option(const std::string& key, const std::string& value) {
    if (is_secret_option(key)) return std::string(utility::masked_secret);
    return utility::mask_url(value);
}

// FFmpeg calls this during blocking operations and gives up when it returns 1. That happens when
// the time-out has fired or the filter has gone, so a stalled source does not hold the run. opaque
// points to the weak pointer in interrupt_ref_, which must outlive the context.
int interrupt_callback(void* opaque) {
    const auto& filter = *static_cast<const boost::weak_ptr<AVDemuxer>*>(opaque);
    const auto strong = filter.lock();
    return !strong || strong->interrupted() ? 1 : 0;
}

void sleep_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// A source that keeps answering "try again" is polled with a growing pause
// instead of a busy loop.
constexpr int kLongestRetryPauseMs = 20;

}  // namespace

// Entry point of a run. The constructor already needs the filter and throws Gone if it was dropped
// while the run was waiting to start.
void worker(boost::weak_ptr<AVDemuxer> filter, bool loop) {
    try {
        DemuxerRun(std::move(filter), loop).run();
    } catch (const Gone&) {
        // The filter was gone before the run could begin: nothing to say.
    }
}

DemuxerRun::DemuxerRun(boost::weak_ptr<AVDemuxer> filter, bool loop) : filter_(std::move(filter)), loop_(loop) {
    // The parameter hides the method of the same name and has been moved from, so this-> is needed
    // to call the method on filter_.
    const auto strong = this->filter();
    uri_ = strong->uri_;
    // Without a configured channel name the input's URI names the channel.
    channel_name_ = strong->channel_name_.empty() ? uri_ : strong->channel_name_;
    filter_name_ = strong->name();
    channel_ = new command::ChannelImpl(channel_name_);
}

DemuxerRun::~DemuxerRun() = default;

// Callers keep the returned pointer for one step only. Holding it for the whole run would keep a
// dropped filter alive, and Gone would not be thrown.
boost::shared_ptr<AVDemuxer> DemuxerRun::filter() const {
    auto strong = filter_.lock();
    if (!strong) throw Gone();
    return strong;
}

void DemuxerRun::send(const MessagePtr& message) const { filter()->send(message); }

void DemuxerRun::send_stop() const { send(MessagePtr(new command::Stop(channel_))); }

// A false result from open_input() or describe_streams() means that the step has already sent
// Stop, so run() returns without end_sequence(). An exception goes through handle_failure(), and a
// normal end of reading through end_sequence().
void DemuxerRun::run() {
    RunScope scope(filter_name_, channel_name_);
    ULOG_VERBOSE(log_group) << "started";
    try {
        if (!open_input()) return;
        choose_programs();
        if (!describe_streams()) return;
        announce();
        // At least one stream must have a description and a name other than the unused one;
        // otherwise each packet read would be dropped.
        if (descriptions_.end() == std::find_if(descriptions_.begin(), descriptions_.end(),
                                                [](const auto& d) { return d && d->name() != kUnusedStreamName; })) {
            ULOG_ERROR(log_group) << "all streams are invalid";
            send_stop();
            return;
        }
        ULOG_NOTICE(log_group) << "successfully opened";
        read_loop();
    } catch (const std::exception& error) {
        ULOG_ERROR(log_group) << "exception: " << error.what();
        handle_failure();
        return;
    } catch (...) {
        ULOG_ERROR(log_group) << "Gone.";
        handle_failure();
        return;
    }
    end_sequence();
}

// Called from the catch blocks of run(), so it locks filter_ directly: filter() would throw Gone
// again. With the filter gone there is nobody to notify and it returns at once.
void DemuxerRun::handle_failure() {
    const auto strong = filter_.lock();
    if (!strong) return;
    try {
        strong->cancel_timer();
        strong->send(MessagePtr(new command::Stop(channel_)));
    } catch (...) {
        return;
    }
    end_sequence();
}

bool DemuxerRun::open_input() {
    // Allocated by hand, not by avformat_open_input, because the interrupt callback has to be in
    // place before the opening, which may itself block.
    context_.reset(avformat_alloc_context());
    if (!context_) {
        ULOG_ERROR(log_group) << "avformat_alloc_context failed";
        send_stop();
        return false;
    }
    std::unordered_map<std::string, std::string> options;
    std::int32_t timeout_ms = 0;
    {
        const auto strong = filter();
        options = strong->options_;
        timeout_ms = strong->timeout_ms_;
        // A time-out of 0 means no timer and no interrupt callback. The weak pointer is placed on
        // the heap so that its address stays fixed for FFmpeg.
        if (timeout_ms != 0) {
            interrupt_ref_ = std::make_unique<boost::weak_ptr<AVDemuxer>>(filter_);
            context_->interrupt_callback.callback = interrupt_callback;
            context_->interrupt_callback.opaque = interrupt_ref_.get();
            strong->restart_timer();
        }
    }
    // In this mode av_read_frame may answer EAGAIN instead of waiting; read_loop() handles that
    // with its growing pause.
    context_->flags |= AVFMT_FLAG_NONBLOCK;

    AVDictionary* dictionary = nullptr;
    // Entered first on purpose of order: with AV_DICT_DONT_OVERWRITE the earlier entry stays, so a
    // filter option with the same key does not replace it.
    av_dict_set(&dictionary, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    for (const auto& [key, value] : options) {
        ULOG_NOTICE(log_group) << "Setting demuxer option: [" << key << "] => " << loggable_option(key, value);
        av_dict_set(&dictionary, key.c_str(), value.c_str(), AV_DICT_DONT_OVERWRITE);
    }
    // FFmpeg frees a context whose open fails; ours must not free it again.
    AVFormatContext* raw = context_.release();
    const int opened = avformat_open_input(&raw, uri_.c_str(), nullptr, &dictionary);
    // FFmpeg leaves the entries it did not use in the dictionary, so it is freed after success and
    // failure alike. After a failed open raw is null, and context_ stays empty.
    av_dict_free(&dictionary);
    context_.reset(raw);
    if (opened < 0) {
        ULOG_ERROR(log_group) << "Open input error, err=" << ffmpeg::ffmpeg_error_string(opened);
        // The wait ends when the timer started above marks the filter as interrupted, or through
        // Gone when the filter is dropped meanwhile. Without a time-out the failure is reported at
        // once.
        if (timeout_ms != 0) {
            // A source that refuses at once is retried one time-out later,
            // not in a tight loop by whoever restarts it.
            while (!filter()->interrupted()) sleep_ms(10);
        }
        send_stop();
        return false;
    }
    // The options are set again on the opened context so that they hold for the probe that
    // follows. Results are ignored, because a key meant for the protocol or the format need not
    // exist on the context.
    for (const auto& [key, value] : options) av_opt_set(context_.get(), key.c_str(), value.c_str(), 0);
    if (const int probed = avformat_find_stream_info(context_.get(), nullptr); probed < 0) {
        ULOG_ERROR(log_group) << "avformat_find_stream_info " << ffmpeg::ffmpeg_error_string(probed);
        send_stop();
        return false;
    }
    return true;
}

// Fills programs_ with the accepted programs. An input without programs leaves it empty and clears
// has_programs_, and the run then acts as a single channel.
void DemuxerRun::choose_programs() {
    has_programs_ = context_->nb_programs > 0;
    if (!has_programs_) return;
    std::unordered_set<std::int32_t> wanted = filter()->programs_;
    // Must be decided before the loop: wanted shrinks as programs are found, and an emptied set
    // would otherwise look like a wish for all of them.
    const bool keep_all = wanted.empty();
    for (unsigned i = 0; i < context_->nb_programs; ++i) {
        AVProgram* program = context_->programs[i];
        ULOG_WARNING(log_group) << "program found: " << program->id;
        if (keep_all || wanted.count(program->id)) {
            ULOG_WARNING(log_group) << "program " << program->id << " accepted";
            programs_.push_back(ProgramDescriptor{
                program->id, static_cast<std::int32_t>(i), program,
                std::vector<std::int32_t>(program->stream_index, program->stream_index + program->nb_stream_indexes),
                channel_});
            // Found ids are taken out, so what remains after the loop is the list of requested
            // programs that the input lacks.
            wanted.erase(program->id);
            continue;
        }
        ULOG_NOTICE(log_group) << "discarding program " << program->id;
        // AVDISCARD_ALL tells FFmpeg to drop the data while demuxing, so it need not be filtered
        // out packet by packet.
        program->discard = AVDISCARD_ALL;
        for (unsigned s = 0; s < program->nb_stream_indexes; ++s) {
            ULOG_NOTICE(log_group) << "discarding stream " << program->stream_index[s];
            context_->streams[program->stream_index[s]]->discard = AVDISCARD_ALL;
        }
    }
    // Ends the whole process, not just this run. _exit skips destructors and exit handlers, so the
    // log has to be flushed by hand first.
    if (programs_.empty()) {
        ULOG_ERROR(log_group) << "Can not find listed programs in stream";
        utility::logger::flush();
        sleep(1);
        _exit(1);
    }
    for (const std::int32_t id : wanted) ULOG_ERROR(log_group) << "can not find program number " << id;
}

// Returns the first accepted program that lists the stream, or null for a stream outside them. The
// pointer leads into programs_ and holds only while that vector is unchanged.
const DemuxerRun::ProgramDescriptor* DemuxerRun::program_of(std::int32_t stream_index) const {
    for (const auto& program : programs_) {
        if (std::find(program.stream_indexes.begin(), program.stream_indexes.end(), stream_index) !=
            program.stream_indexes.end())
            return &program;
    }
    return nullptr;
}

// Adds one entry to descriptions_ for each stream, even an empty one, because read_loop() looks up
// descriptions by stream index. Skipping an entry would give later packets the wrong stream.
bool DemuxerRun::describe_streams() {
    const auto strong = filter();
    for (unsigned i = 0; i < context_->nb_streams; ++i) {
        const AVStream& stream = *context_->streams[i];
        const auto make_name = [&](const char* letter) {
            StreamNameValues values;
            values.channel = channel_->name();
            values.filter_name = filter_name_;
            values.type_letter = letter;
            // The counter goes up only when a name is really made. It is kept per media type and
            // in the filter, not in the run.
            values.number = strong->stream_counters_[stream.codecpar->codec_type]++;
            values.stream_id = stream.id;
            values.stream_metadata = stream.metadata;
            values.input_has_programs = has_programs_;
            if (const ProgramDescriptor* program = program_of(static_cast<std::int32_t>(i))) {
                values.in_program = true;
                values.program_id = program->id;
                values.program_metadata = program->program->metadata;
            }
            return expand_stream_name(strong->stream_name_template_, values);
        };
        StreamDescription described = describe_stream(stream, channel_, make_name);
        if (described.failed) {
            strong->send(MessagePtr(new command::Stop(channel_)));
            return false;
        }
        // With several data streams the last one wins; read_loop() logs the packets of that stream
        // as cue marks.
        if (described.is_data) scte_stream_ = static_cast<std::int32_t>(i);
        descriptions_.push_back(std::move(described.description));
    }
    return true;
}

void DemuxerRun::announce() {
    // Sends the channel once per accepted program, or once without programs; end_sequence() sends
    // its Stop messages by the same count.
    const std::size_t channel_count = has_programs_ ? programs_.size() : 1;
    for (std::size_t i = 0; i < channel_count; ++i) {
        send(channel_);
        ULOG_NOTICE(log_group) << *channel_;
    }
    for (const auto& description : descriptions_) {
        if (!description || description->name() == kUnusedStreamName) continue;
        ULOG_NOTICE(log_group) << "Pass stream: " << *description;
        send(description);
    }
}

// Reads until FFmpeg reports something other than "try again". End of file and read errors leave
// the loop the same way, and the code is only logged.
void DemuxerRun::read_loop() {
    int pause_ms = 0;
    int result = 0;
    for (;;) {
        const auto strong = filter();
        // Restarted before each read, so the time-out covers a single read and not the length of
        // the run.
        if (strong->timeout_ms_ != 0) strong->restart_timer();
        boost::intrusive_ptr<AVMediaPkt> packet(new AVMediaPkt);
        result = av_read_frame(context_.get(), packet->packet);
        if (result == AVERROR(EAGAIN)) {
            // The pause doubles from 1 ms through 2, 4, 8 and 16 and then stays at 20. A packet
            // that arrives sets it back to 0.
            pause_ms = std::min(kLongestRetryPauseMs, pause_ms == 0 ? 1 : pause_ms * 2);
            sleep_ms(pause_ms);
            continue;
        }
        if (result < 0) break;
        pause_ms = 0;
        AVPacket& av_packet = *packet->packet;
        const int index = av_packet.stream_index;
        const AVStream& stream = *context_->streams[index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ULOG_DEBUG(log_group) << "packet is key_frame: stream[" << index << "] "
                                  << (av_packet.flags & AV_PKT_FLAG_KEY);
            // Pacing comes before the shift below, so the pacer sees the timestamps as the source
            // gave them. Only video packets are paced.
            if (strong->realtime_) strong->pacer_.pace(av_packet.dts, stream.time_base);
        }
        if (strong->shift_enabled_) strong->shift_.apply(av_packet, stream.time_base);
        // Logged before the check for a description, so a cue mark shows up in the log even if its
        // packet is then dropped.
        if (index == scte_stream_) {
            ULOG_NOTICE(log_group) << "New scte35 cue mark: "
                                   << utility::base64_encode(av_packet.data, static_cast<std::size_t>(std::max(av_packet.size, 0)));
        }
        // The index can lie past the end of descriptions_, since FFmpeg may add streams while
        // reading, after describe_streams() has run.
        const bool described = static_cast<std::size_t>(index) < descriptions_.size() && descriptions_[index] &&
                               descriptions_[index]->name() != kUnusedStreamName;
        if (!described) {
            ULOG_VERBOSE(log_group) << "Dropping packet from stream#" << index;
            continue;
        }
        packet->stream_info = descriptions_[index];
        strong->send(MessagePtr(packet.get()));
        if (loop_) {
            // Keeps a reference to the very packet that was sent, after any shift, so a replay
            // starts from the times the receivers saw. The list grows with the whole input.
            strong->stored_packets_.emplace_back(packet.get());
            // Remembers the time of the last packet sent, from which replay() works out where the
            // next round begins.
            last_time_ = ts_time(packet->dts(), descriptions_[index]->time_base());
        }
    }
    ULOG_WARNING(log_group) << "av_read_frame: code=" << result << " " << ffmpeg::ffmpeg_error_string(result);
    if (loop_) replay();
    // The context goes first: its callback still points to the weak pointer that interrupt_ref_
    // owns.
    context_.reset();
    interrupt_ref_.reset();
}

// Sends the stored packets round after round. The loop has no exit of its own; it ends when
// sending throws, as it does with Gone after the filter was dropped.
void DemuxerRun::replay() {
    std::vector<command::MediaPacketPtr> stored = filter()->stored_packets_;
    if (stored.empty()) {
        // Nothing to replay: end as an input without loop would, instead of
        // spinning through empty rounds for ever.
        ULOG_WARNING(log_group) << "nothing to loop over";
        return;
    }
    const Seconds first = dts_time_of(stored.front());
    for (;;) {
        // Places the round 1/25 s after the last packet sent. With stored times from 0 to 2 s the
        // first offset is 2.04 s, so that round ends at 4.04 s and the next offset is 4.08 s.
        const Seconds offset = last_time_ - first + Seconds(1, 25);
        for (const auto& packet : stored) {
            const boost::rational<int> time_base = packet->stream()->time_base();
            const Seconds moved = dts_time_of(packet) + offset;
            // Converts seconds into units of the stream's time base: 2.04 s at 1/90000 is 183600.
            // The integer division below cuts off any fraction of a unit.
            const Seconds in_units = moved / Seconds(time_base.numerator(), time_base.denominator());
            const command::MediaPacketPtr repeated(
                new PacketWithOffset(packet, in_units.numerator() / in_units.denominator()));
            // A strong reference per packet: a dropped filter ends the replay.
            send(repeated);
            ULOG_DEBUG(log_group) << *repeated;
            // Keeps the exact time and not the cut-off dts, so rounding does not add up over many
            // rounds.
            last_time_ = moved;
        }
        ULOG_NOTICE(log_group) << "wrap";
    }
}

// Closes what announce() opened, streams first and channels after them. It locks filter_ directly
// because a missing filter is no error here, and the strong reference then keeps the filter alive
// until the last message is sent.
void DemuxerRun::end_sequence() {
    const auto strong = filter_.lock();
    if (!strong) return;
    strong->cancel_timer();
    try {
        for (const auto& description : descriptions_) {
            // The same test as in announce(), so a stream that was not announced gets no
            // EndOfStream.
            if (!description || description->name() == kUnusedStreamName) continue;
            ULOG_ERROR(log_group) << "EndOfStream.";
            const MessagePtr end(new command::EndOfStream(description));
            ULOG_NOTICE(log_group) << *end;
            strong->send(end);
        }
        // One Stop for each accepted program, matching the channel messages that announce() sent.
        if (has_programs_) {
            for (const auto& program : programs_) {
                ULOG_ERROR(log_group) << "command::Stop";
                ULOG_NOTICE(log_group) << *program.channel;
                strong->send(MessagePtr(new command::Stop(program.channel)));
            }
        } else {
            ULOG_NOTICE(log_group) << *channel_;
            strong->send(MessagePtr(new command::Stop(channel_)));
        }
    } catch (...) {
        ULOG_ERROR(log_group) << "EXEPTIONS.";
        // If a message above could not be sent, a Stop for the channel is still tried, so that
        // receivers learn of the end.
        strong->send(MessagePtr(new command::Stop(channel_)));
    }
}

}  // namespace zq::vornik::lumora
