/*
 * Plays a media file through libavformat and sends its packets on as FilePacket messages, each
 * with a timestamp offset. StartAll drives it all in a fixed order: open the input, choose and
 * describe the streams, then read packets in a loop that stays inside that handler. Each stream
 * has its own offset, which joins repeated passes into one timeline and which HTTP requests can
 * read or change during the play. In realtime mode packets are held back against a pair of
 * wall-clock and dts anchors; a wall anchor of 0 means that the next video packet sets them anew.
 */
#include "source/file_demuxer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "codec/av_media_pkt.h"
#include "messages/channel.h"
#include "source/file_packet.h"
#include "source/splice_retime.h"
#include "source/stream_description.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "utility/http/response.h"
#include "utility/http/server.h"
#include "utility/logger.h"
#include "utility/mask_secrets.h"

namespace zq::vornik::lumora {
namespace {

utility::logger::Group log_group("filedemuxer");

// A dts beyond 33 bits no longer fits an MPEG-TS timestamp; the offsets then
// come back by a little less than 2^33, so that the timeline stays unbroken.
constexpr std::int64_t kWrapLimit = 8589934592;
// A dts just past the limit lands near 8589934592 - 8589600000 = 334592, so it stays above zero.
constexpr std::int64_t kWrapBack = 8589600000;

// _exit runs no destructors or exit handlers, so the log has to be flushed by hand first.
[[noreturn]] void die_at_once(int status) {
    utility::logger::flush();
    _exit(status);
}

// Seconds since the epoch are far from 0, which lets anchor_wall_ use 0 for "not set".
double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Null stands for a type that cannot be played, such as an attachment; select_streams leaves those
// out when no list is given.
const char* letter_of(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return "v";
        case AVMEDIA_TYPE_AUDIO: return "a";
        case AVMEDIA_TYPE_DATA: return "d";
        case AVMEDIA_TYPE_SUBTITLE: return "s";
        default: return nullptr;
    }
}

}  // namespace

// The file is not touched here but on StartAll. An empty uri ends the process, and an empty
// channel name is replaced by the uri.
FileDemuxer::FileDemuxer(std::string uri, std::int32_t play_count, bool realtime, bool shift_timestamps,
                         std::string channel_name, std::int64_t initial_offset, bool wrap_timestamps,
                         std::vector<std::string> streams)
    : uri_(std::move(uri)),
      play_count_(play_count),
      realtime_(realtime),
      shift_timestamps_(shift_timestamps),
      wrap_timestamps_(wrap_timestamps),
      initial_offset_(initial_offset),
      channel_name_(std::move(channel_name)),
      stream_list_(std::move(streams)) {
    ffmpeg::ffmpeg_init();
    if (uri_.empty()) {
        ULOG_WARNING(log_group) << "Input url error";
        die_at_once(1);
    }
    if (channel_name_.empty()) channel_name_ = uri_;
}

FileDemuxer::~FileDemuxer() {
    // The play runs inside a handler on the worker; it looks at this flag for
    // every packet, so the worker can be stopped.
    leaving_ = true;
    stop_worker();
    // Released after the worker has stopped, because play() reads from it.
    input_.reset();
}

// play() runs inside this handler, so it returns only when the play is over.
void FileDemuxer::handler(const command::StartAll*) {
    ULOG_NOTICE(log_group) << "Start";
    // The channel must exist before setup_streams, which ties the stream descriptions to it.
    channel_ = new command::ChannelImpl(channel_name_);
    open_input();
    setup_streams();
    play();
}

void FileDemuxer::open_input() {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        ULOG_ERROR(log_group) << "avformat_alloc_context failed";
        die_at_once(1);
    }
    // On failure avformat_open_input frees the context itself, which is why input_ takes it over
    // only after success.
    if (const int ret = avformat_open_input(&context, uri_.c_str(), nullptr, nullptr); ret < 0) {
        ULOG_ERROR(log_group) << "Open input error, err=" << ffmpeg::ffmpeg_error_string(ret);
        die_at_once(1);
    }
    input_.reset(context);
    if (const int ret = avformat_find_stream_info(context, nullptr); ret < 0) {
        ULOG_ERROR(log_group) << "avformat_find_stream_info " << ffmpeg::ffmpeg_error_string(ret);
        die_at_once(1);
    }
    ULOG_NOTICE(log_group) << "Open file " << utility::mask_url(uri_);
}

// Fills selection_ with the type letter per stream index and `identifiers` with the text that ends
// the stream's name. Without a list, each stream of a known type is taken under its index. With a
// list, the entries are matched against the ids stored in the container, which may differ from the
// indexes.
void FileDemuxer::select_streams(std::map<int, std::string>& identifiers) {
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVStream* stream = input_->streams[i];
        if (stream_list_.empty()) {
            if (const char* letter = letter_of(stream->codecpar->codec_type)) {
                selection_[stream->index] = letter;
                identifiers[stream->index] = std::to_string(stream->index);
            }
        }
    }
    for (const std::string& entry : stream_list_) {
        // "v.256" splits into the letter "v" and the id text "256".
        const auto dot = entry.find('.');
        const std::string letter = entry.substr(0, dot);
        const std::string id_text = dot == std::string::npos ? entry : entry.substr(dot + 1);
        // std::stoi throws when the text does not start with a number, which ends the setup.
        const int id = std::stoi(id_text);
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            const AVStream* stream = input_->streams[i];
            // The first entry that names a stream keeps it, and one entry can select several
            // streams sharing an id.
            if (stream->id != id || selection_.count(stream->index)) continue;
            selection_[stream->index] = letter;
            identifiers[stream->index] = id_text;
        }
    }
}

void FileDemuxer::setup_streams() {
    std::map<int, std::string> identifiers;
    select_streams(identifiers);
    for (const auto& [index, letter] : selection_) {
        const AVStream& stream = *input_->streams[index];
        const char* real = letter_of(stream.codecpar->codec_type);
        // The requested letter has to agree with the real type. A stream whose type has no letter
        // skips this check.
        if (real != nullptr && letter != real) {
            static const std::map<std::string, std::string> texts = {
                {"v", "Wrong video stream type"}, {"a", "Wrong audio stream type"},
                {"d", "Wrong data stream type"}, {"s", "Wrong subtitle stream type"}};
            const std::string& text = texts.at(real);
            ULOG_ERROR(log_group) << text << (std::string(real) == "a" ? "" : ": " + letter);
            throw std::runtime_error(text);
        }
        // The letter and the identifier close the name, as in ".v.0".
        const std::string name = this->name() + "." + letter + "." + identifiers[index];
        const StreamDescription described =
            describe_stream(stream, channel_, [&](const char*) { return name; });
        if (described.failed) die_at_once(1);
        // Such a stream stays in selection_ but gets no entry in streams_.
        if (!described.description) continue;
        auto played = std::make_unique<PlayedStream>();
        played->info = described.description;
        streams_[index] = std::move(played);
    }
    const PlayedStream* video = nullptr;
    // Data streams take their timing from the first video stream found here, and setup fails for
    // them without one.
    for (auto& [index, played] : streams_) {
        if (selection_[index] == "v" && video == nullptr) video = played.get();
    }
    for (auto& [index, played] : streams_) {
        const AVStream& stream = *input_->streams[index];
        if (selection_[index] == "d") {
            if (video == nullptr) throw std::runtime_error("data stream without a video stream");
            played->start_time = video->start_time;
            played->last_dts = video->start_time;
            played->duration = video->duration;
        } else {
            // AV_NOPTS_VALUE is the smallest 64-bit number and would otherwise win the search for
            // the earliest start.
            played->start_time = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
            played->last_dts = played->start_time;
            played->duration = stream.duration;
        }
        ULOG_NOTICE(log_group) << "Pass stream: " << *played->info;
        send(played->info);
    }
    if (streams_.empty()) throw std::runtime_error("no stream of " + utility::mask_url(uri_) + " can be played");
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const auto& [index, played] : streams_) earliest = std::min(earliest, played->start_time);
    for (auto& [index, played] : streams_) {
        // Shifting moves all streams by one amount and so keeps their distance. With starts of
        // 1000 and 1400 and an initial offset of 0, both get -1000 and begin at 0 and 400.
        played->offset = shift_timestamps_ ? initial_offset_ - earliest : initial_offset_;
        played->start_reference = shift_timestamps_ ? earliest : played->start_time;
    }
    // Set last: on_http walks through streams_ once this is true, and from here on no stream is
    // added.
    streams_ready_ = true;
    ULOG_NOTICE(log_group) << "Successfully opened";
}

namespace {

// Read as strtoll reads base 10; nothing when the text holds no number.
std::optional<std::int64_t> offset_argument(const utility::http::Server& server) {
    const auto text = server.param("offset");
    if (!text) return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // spoil a good number. Text after the digits is ignored: "12abc" reads as 12.
    errno = 0;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || errno == ERANGE) return std::nullopt;
    return value;
}

void answer(utility::http::Server& server, int status, const char* reason, const std::string& body) {
    utility::http::Response response;
    response.status = status;
    response.reason = reason;
    // An empty body goes out without a content type.
    if (!body.empty()) response.headers.emplace_back("Content-Type", "text/plain");
    response.append(body);
    server.respond(response);
}

}  // namespace

// Handles GET requests whose path is a single segment and leaves the rest to Filter. Before the
// streams are ready, get_offset answers with an empty list, and the changing commands answer 200
// without touching an offset.
void FileDemuxer::on_http(const boost::shared_ptr<utility::http::Server>& server) {
    const bool control = server->request_line && server->request_line->method() == "GET" && server->target &&
                         server->target->segments.size() == 1 && !server->target->segments[0].empty();
    const std::string command = control ? server->target->segments[0] : "";
    const bool ready = streams_ready_;
    if (command == "get_offset") {
        std::string body;
        if (ready) {
            for (const auto& [index, stream] : streams_) {
                body += stream->info->name() + " " + std::to_string(stream->offset.load()) + "\n";
            }
        }
        utility::http::Response response;
        response.status = 200;
        response.reason = "OK";
        response.headers.emplace_back("Content-Type", "text/plain");
        response.append(body);
        server->respond(response);
        return;
    }
    if (command == "set_offset" || command == "shift_offset") {
        const auto value = offset_argument(*server);
        // A missing or mistyped number must leave the offsets as they are.
        if (!value) {
            answer(*server, 400, "Bad Request", "offset must be a decimal number\n");
            return;
        }
        if (ready) {
            for (auto& [index, stream] : streams_) {
                if (command == "set_offset") {
                    stream->offset = *value;
                } else {
                    // The number counts units of each stream's own time base, so one request moves
                    // streams of different time bases by different times.
                    stream->offset += *value;
                }
            }
        }
        // Asks for new anchors. With the old ones, a realtime play moved ahead by 10 seconds would
        // stand still for those 10 seconds.
        anchor_wall_ = 0;
        answer(*server, 200, "OK", "");
        return;
    }
    Filter::on_http(server);
}

// Throws when a selected stream had no description; during the play, the catch in play() turns
// this into the end of the streams.
FileDemuxer::PlayedStream& FileDemuxer::played(int index) {
    const auto found = streams_.find(index);
    if (found == streams_.end()) throw std::runtime_error("stream #" + std::to_string(index) + " has no description");
    return *found->second;
}

// Reads until the last pass is over, an exception comes up or the destructor sets leaving_. An
// exception still sends the end messages, while leaving_ ends the loop without them.
void FileDemuxer::play() {
    try {
        while (!leaving_) {
            // Each read gets a new packet, since the previous one may still be held by the message
            // that carried it.
            boost::intrusive_ptr<AVMediaPkt> packet(new AVMediaPkt);
            const int ret = av_read_frame(input_.get(), packet->packet);
            if (ret == AVERROR_EOF) {
                if (!end_of_file()) return;
                continue;
            }
            if (ret < 0) continue;
            handle_packet(std::move(packet));
        }
    } catch (const std::exception& error) {
        ULOG_ERROR(log_group) << "Exception: " << error.what();
        end_streams();
    }
}

// Works in the file's own timestamps and sends the offset alongside, so last_dts, first_dts and
// second_dts stay free of it, as end_of_file needs them.
void FileDemuxer::handle_packet(boost::intrusive_ptr<AVMediaPkt> packet) {
    const int index = packet->packet->stream_index;
    const auto selected = selection_.find(index);
    if (selected == selection_.end()) {
        ULOG_VERBOSE(log_group) << "Dropping packet from stream#" << index;
        return;
    }
    PlayedStream& stream = played(index);
    packet->stream_info = stream.info;
    // Without a dts there is nothing to pace or record, so the packet passes at once with offset
    // 0.
    if (packet->packet->dts == AV_NOPTS_VALUE) {
        ULOG_DEBUG(log_group) << "Pass packet " << *packet;
        send(new FilePacket(packet, 0));
        return;
    }
    stream.last_dts = packet->packet->dts;
    // Copied once, because on_http may change it meanwhile: pacing, the wrap check and the sent
    // packet must agree on one value.
    const std::int64_t offset = stream.offset;
    const std::string& letter = selected->second;
    if (letter == "d") {
        retime_splice(*packet, stream);
        // last_dts is the splice time if retime_splice found one, otherwise the packet's own dts
        // from above.
        packet->packet->dts = stream.last_dts;
        packet->packet->pts = stream.last_dts;
    }
    const AVRational time_base = input_->streams[index]->time_base;
    time_base_ = av_q2d(time_base);
    const std::int64_t dts = packet->packet->dts + offset;
    // The first video packet after a reset sets the anchors and is not delayed. Audio that comes
    // before it does not wait either: with a wall anchor of 0 the elapsed time is the whole time
    // since the epoch, far more than the dts time.
    if (anchor_wall_ == 0 && letter == "v") {
        anchor_wall_ = wall_seconds();
        anchor_dts_ = static_cast<double>(dts) * time_base_;
        ULOG_NOTICE(log_group) << "Start time: " << anchor_wall_.load() << ", start dts time: " << anchor_dts_;
    } else if ((letter == "v" || letter == "a") && realtime_) {
        sleep_until(dts, stream);
    }
    if (!stream.first_dts) {
        stream.first_dts = packet->packet->dts;
    } else if (!stream.second_dts) {
        stream.second_dts = packet->packet->dts;
        // The distance of the first two packets stands in for the length of the last one when the
        // file repeats: 0 and 3600 give 3600.
        stream.step = *stream.second_dts - *stream.first_dts;
    }
    ULOG_DEBUG(log_group) << "Pass packet " << *packet;
    if (wrap_timestamps_ && dts > kWrapLimit) {
        // This packet still leaves with the offset copied above; the lower one applies from the
        // next packet on. All streams move together, and the anchors are dropped, or sleep_until
        // would take later packets for long overdue and stop pacing.
        for (auto& [other, played] : streams_) played->offset -= kWrapBack;
        anchor_wall_ = 0;
    }
    send(new FilePacket(packet, offset));
}

// Sleeps until the packet's distance from the anchor dts has also passed on the clock. A packet
// 2.5 s after the anchor that is read after 2.0 s waits 0.5 s; a late one goes out at once.
void FileDemuxer::sleep_until(std::int64_t dts, const PlayedStream& stream) {
    const double now = wall_seconds();
    const double dts_time = static_cast<double>(dts) * time_base_ - anchor_dts_;
    const double elapsed = now - anchor_wall_;
    const double to_sleep = dts_time - elapsed;
    if (to_sleep <= 0) return;
    ULOG_VERBOSE(log_group) << "Time from start: " << elapsed << ", stream: " << stream.info->name()
                            << ", dts time: " << dts_time << ", to sleep: " << to_sleep;
    std::this_thread::sleep_for(std::chrono::duration<double>(to_sleep));
}

void FileDemuxer::retime_splice(AVMediaPkt& packet, PlayedStream& stream) {
    // Without a splice time last_dts keeps the packet's dts, which handle_packet stored just
    // before.
    if (const auto splice_time = details::retime_splice_section(*packet.packet, stream.offset)) {
        stream.last_dts = *splice_time;
    }
}

// Ends the process after the last pass, otherwise rewinds and raises the offsets so that the next
// pass continues the timeline.
bool FileDemuxer::end_of_file() {
    ULOG_WARNING(log_group) << "End of file reached ...";
    // A count of 1 plays once and 3 plays three times. A count of 0 drops to -1, misses the test
    // and keeps the file repeating.
    if (--play_count_ == 0) {
        end_streams();
        // Leaves the end messages time to be delivered, as _exit would discard whatever is still
        // queued.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        die_at_once(0);
    }
    ULOG_NOTICE(log_group) << "Reopen file " << utility::mask_url(uri_);
    rewind();
    int reference = -1;
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (const auto& [index, stream] : streams_) {
        if (stream->start_time < smallest) {
            smallest = stream->start_time;
            reference = index;
        }
    }
    // Data and subtitle packets come too irregularly to measure the length of a pass, so a video
    // stream replaces them as reference if one is selected.
    const std::string& letter = selection_.at(reference);
    if (letter == "d" || letter == "s") {
        for (const auto& [index, selected] : selection_) {
            if (selected == "v") reference = index;
        }
    }
    const PlayedStream& base = played(reference);
    // The step is known only after two packets, and without it the next pass could not be placed.
    if (!base.second_dts) throw std::runtime_error("end of file before a second packet of the reference stream");
    // From the start of the pass to one step past its last packet: a start of 0, a last dts of
    // 36000 and a step of 3600 give 39600.
    const std::int64_t advance = base.last_dts - base.start_reference + base.step;
    // Streams of another time base move by the same time, not by the same
    // count of units, or their timeline would run backwards into the last
    // pass (an mp4's audio at 1/48000 behind video at 1/12800).
    const AVRational reference_base = input_->streams[reference]->time_base;
    for (const auto& [index, selected] : selection_) {
        // An advance of 12800 units at 1/12800 is one second and becomes 48000 units at 1/48000.
        played(index).offset += av_rescale_q(advance, reference_base, input_->streams[index]->time_base);
    }
    // The anchors stay as they are, because the raised offsets carry on the same timeline.
    return true;
}

// Moves the byte position to the start and then seeks the demuxer to timestamp 0, for each
// selected video stream.
void FileDemuxer::rewind() {
    bool seeked = false;
    for (const auto& [index, letter] : selection_) {
        if (letter != "v") continue;
        avio_seek(input_->pb, 0, SEEK_SET);
        const auto found = streams_.find(index);
        const std::int64_t duration = found != streams_.end() ? found->second->duration : 0;
        // A duration that is unknown or not positive cannot serve as the upper bound, so the
        // largest value takes its place.
        avformat_seek_file(input_.get(), index, 0, 0, duration > 0 ? duration : std::numeric_limits<std::int64_t>::max(), 0);
        seeked = true;
    }
    // Without a video stream the file is rewound as a whole.
    if (!seeked) {
        avio_seek(input_->pb, 0, SEEK_SET);
        // Index -1 lets libavformat choose the stream and count in its own AV_TIME_BASE units.
        avformat_seek_file(input_.get(), -1, 0, 0, 0, 0);
    }
}

// Reports the end from the inside out: each stream, then the channel, then StopAll. No packet may
// be read afterwards, as the input is closed here; play() has left its loop by then, and
// end_of_file goes on to end the process.
void FileDemuxer::end_streams() {
    for (const auto& [index, stream] : streams_) {
        ULOG_ERROR(log_group) << "EndOfStream.";
        const MessagePtr end(new command::EndOfStream(stream->info));
        ULOG_NOTICE(log_group) << *end;
        send(end);
    }
    input_.reset();
    if (channel_) {
        ULOG_NOTICE(log_group) << *channel_;
        send(new command::Stop(channel_));
    }
    send(new command::StopAll);
}

}  // namespace zq::vornik::lumora
