/*
 * Writes media packets to a file, pipe or other URL through FFmpeg. Stream descriptions are
 * admitted by name until the wanted set is complete, which opens the output; packets of accepted
 * streams that arrive earlier wait in a queue and are written ahead of later ones. Rotation closes
 * the output and reopens it with the same streams, while a reset forgets the streams and lets
 * later packets admit them again from a saved set. The timer callbacks leave the FFmpeg context
 * alone: they set an atomic flag or send a stop message, and the message handlers do the rest.
 */
#include "sink/av_muxer.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "codec/av_media_pkt.h"
#include "messages/media_packet_delegate.h"
#include "sink/output_names.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "support/output_file.h"
#include "utility/logger.h"
#include "utility/mask_secrets.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avmuxer");

namespace {

bool is_video(const command::StreamInfo& stream) {
    return dynamic_cast<const command::VideoStreamInfo*>(&stream) != nullptr;
}

// The FFmpeg packet underneath a packet, when there is one to reference.
const AVMediaPkt* ffmpeg_packet_of(const command::MediaPacket& packet) {
    // A delegate is unwrapped one level; a delegate inside a delegate yields null, and its data is
    // then passed on by pointer.
    if (const auto* direct = dynamic_cast<const AVMediaPkt*>(&packet)) return direct;
    if (const auto* delegate = dynamic_cast<const command::MediaPacketDelegate*>(&packet)) {
        if (const auto* wrapped = dynamic_cast<const AVMediaPkt*>(delegate->packet().get())) {
            ULOG_VERBOSE(log_group) << "AVMuxer copy delegated packet";
            return wrapped;
        }
    }
    return nullptr;
}

}  // namespace

// An empty stream list selects the default mode, in which the first video and the first audio
// stream seen are taken. A rotation period has an effect for local files alone, and zero turns
// either timer off.
AVMuxer::AVMuxer(const std::string& uri, std::string service_name, std::string service_provider,
                 const StreamList& stream_list, std::string format, std::int32_t rotation_period_s,
                 std::int32_t check_context_s)
    : stream_list_(stream_list),
      format_(std::move(format)),
      uri_(uri),
      output_uri_(uri),
      service_name_(std::move(service_name)),
      service_provider_(std::move(service_provider)),
      rotation_period_ms_(rotation_period_s * 1000),
      context_timeout_ms_(check_context_s * 1000),
      default_streams_(stream_list.empty()),
      timer_link_(std::make_shared<TimerLink>()),
      out_packet_(av_packet_alloc()) {
    if (out_packet_ == nullptr) throw std::bad_alloc();
    // The link must point here before a timer is armed, as the callbacks do nothing while it is
    // null.
    timer_link_->muxer = this;
    // A function-local static runs the FFmpeg set-up once per process, however many muxers are
    // created.
    static const bool initialised = (ffmpeg::ffmpeg_init(), true);
    (void)initialised;
    if (default_streams_) restore_default_entries();
    if (is_local_file(uri_) && rotation_period_ms_ > 0) {
        output_uri_ = make_rotated_name(uri_);
        arm_rotation_timer();
    } else if (is_pipe_url(uri_)) {
        // Five characters is the length of "pipe:", which leaves the path. reset_context later
        // hands FFmpeg the open descriptor instead of this path.
        pipe_file_ = std::make_unique<OutputFile>(uri_.substr(5));
    }
    // A named pipe waits for its reader for as long as that takes.
    if (context_timeout_ms_ > 0 && !pipe_file_) {
        // The callback holds a weak reference, so a timer that fires late neither keeps the link
        // alive nor touches a destroyed muxer.
        const std::weak_ptr<TimerLink> link = timer_link_;
        context_timer_ = utility::Reactor::instance()->set_timer(
            [link] {
                if (const auto strong = link.lock()) {
                    std::lock_guard lock(strong->mutex);
                    if (strong->muxer != nullptr) strong->muxer->on_context_timeout();
                }
            },
            context_timeout_ms_);
    }
}

AVMuxer::AVMuxer(const std::string& uri)
    : AVMuxer(uri, "", kDefaultProvider, StreamList{}, "flv", 0, 0) {}

AVMuxer::~AVMuxer() {
    {
        // Taking the mutex waits for a callback that is already inside it; one that gets the mutex
        // later finds a null pointer and returns.
        std::lock_guard lock(timer_link_->mutex);
        timer_link_->muxer = nullptr;
        if (!rotation_timer_.expired()) utility::Reactor::instance()->cancel_timer(rotation_timer_);
        if (!context_timer_.expired()) utility::Reactor::instance()->cancel_timer(context_timer_);
    }
    // No handler may run while the fields go.
    stop_worker();
    av_packet_free(&out_packet_);
    pending_packets_.clear();
    // The context goes before the pipe file, since its URL names that file's descriptor.
    context_.reset();
    pipe_file_.reset();
}

void AVMuxer::set_option(const std::string& key, const std::string& value) { options_[key] = value; }

void AVMuxer::set_error_limit(std::int32_t limit) {
    // The limit is kept apart from the running budget so that write_packet can refill the budget
    // after a reset.
    error_limit_ = limit;
    error_budget_ = limit;
}

void AVMuxer::restore_default_entries() {
    // Slot 0 is for video and slot 1 for audio; an empty name marks a slot that admit may still
    // fill.
    stream_list_ = {{"", 0}, {"", 0}};
}

void AVMuxer::arm_rotation_timer() {
    const std::weak_ptr<TimerLink> link = timer_link_;
    rotation_timer_ = utility::Reactor::instance()->set_timer(
        [link] {
            if (const auto strong = link.lock()) {
                std::lock_guard lock(strong->mutex);
                if (strong->muxer != nullptr) strong->muxer->set_rotate_flag();
            }
        },
        rotation_period_ms_);
}

// Called from the timer callback with the link's mutex held. It just raises the flag; the output
// is switched later, while a packet or slice is handled.
void AVMuxer::set_rotate_flag() {
    rotate_flag_.store(true);
    ULOG_INFO(log_group) << "Rotate on next key frame";
    if (!rotation_timer_.expired()) utility::Reactor::instance()->cancel_timer(rotation_timer_);
    // Arming again here is what makes the rotation periodic. The flag stays up until rotate clears
    // it, so a period without a key frame delays the switch and does not lose it.
    arm_rotation_timer();
}

void AVMuxer::on_context_timeout() {
    // The atomic is read in place of context_, which belongs to the message handlers.
    if (output_open_.load()) return;
    ULOG_ERROR(log_group) << "Could not create muxer context in " << context_timeout_ms_ << "ms. Stopping ...";
    send(MessagePtr(new command::StopAll));
}

void AVMuxer::handler(const command::StreamInfo* message) { admit(message); }

// Once the output is open the stream set is fixed, and further descriptions are ignored without
// being marked as rejected. In default mode, a video stream fills slot 0 and makes one of two; a
// second video stream finds no slot and is rejected; the first audio stream fills slot 1 and
// completes the set, which opens the output.
void AVMuxer::admit(const command::StreamInfoPtr& description) {
    if (stopped_ || !description) return;
    const std::string name = description->name();
    if (rejected_streams_.count(name) || context_ || accepted_streams_.count(name)) return;
    ULOG_NOTICE(log_group) << "StreamInfo: " << *description;
    if (default_streams_) {
        if (stream_list_[0].first.empty() && is_video(*description)) {
            stream_list_[0] = {name, -1};
        } else if (stream_list_[1].first.empty() &&
                   dynamic_cast<const command::AudioStreamInfo*>(description.get()) != nullptr) {
            stream_list_[1] = {name, -1};
        }
    }
    bool listed = false;
    for (const auto& entry : stream_list_) listed = listed || entry.first == name;
    if (!listed) {
        ULOG_NOTICE(log_group) << "Reject stream " << name;
        rejected_streams_.insert(name);
        return;
    }
    accepted_streams_.emplace(name, description);
    if (accepted_streams_.size() == stream_list_.size()) {
        // Saved before opening, because a failed open goes through reset, which empties
        // accepted_streams_.
        saved_streams_ = accepted_streams_;
        reset_context();
    }
}

void AVMuxer::readmit(const command::MediaPacket& packet) {
    // Works on a copy because admit assigns saved_streams_ when the set becomes complete, which
    // would disturb the loop. The saved descriptions let an output reopen after a reset without
    // new stream messages.
    const auto saved = saved_streams_;
    for (const auto& [name, description] : saved) admit(description);
    admit(packet.stream());
}

void AVMuxer::flush_pending(bool rotation_checks) {
    while (!pending_packets_.empty() && context_) {
        // The packet is held and popped first, since a rotation or a write error can end in reset,
        // which clears the queue. For the same reason context_ is tested again before each use.
        const command::MediaPacketPtr held = pending_packets_.front();
        pending_packets_.pop_front();
        if (rotation_checks) check_rotation(*held);
        if (context_) write_packet(*held);
    }
    pending_packets_.clear();
}

// Waiting for a video key frame lets the new file be decoded from its first video packet. Key
// packets of other streams do not trigger the switch.
void AVMuxer::check_rotation(const command::MediaPacket& packet) {
    if (!rotate_flag_.load() || !packet.is_keyframe()) return;
    const command::StreamInfoPtr stream = packet.stream();
    if (stream && is_video(*stream)) rotate();
}

void AVMuxer::handler(const command::MediaPacket* message) {
    if (stopped_) return;
    const command::StreamInfoPtr stream = message->stream();
    if (!stream) return;
    const std::string name = stream->name();
    if (rejected_streams_.count(name)) return;
    if (context_) {
        // Queued packets go out before the current one to keep arrival order. If this loses the
        // output, accepted_streams_ is empty and the next test drops the packet.
        flush_pending(true);
        if (!accepted_streams_.count(name)) return;
        check_rotation(*message);
        if (context_) write_packet(*message);
        return;
    }
    readmit(*message);
    // The packet that completes the set is queued too, although the output is open by now; the
    // next packet flushes it.
    if (accepted_streams_.count(name)) pending_packets_.emplace_back(message);
}

void AVMuxer::handler(const command::GopSlice* message) {
    if (stopped_) return;
    // The flag is looked at once, ahead of the whole slice, so a rotation does not split it. That
    // is also why the flush below skips the rotation checks.
    if (context_ && rotate_flag_.load()) rotate();
    for (const auto& packet : message->packets) {
        const command::StreamInfoPtr stream = packet->stream();
        if (!stream) continue;
        const std::string name = stream->name();
        if (context_) {
            if (!accepted_streams_.count(name)) continue;
            flush_pending(false);
            if (context_) write_packet(*packet);
            continue;
        }
        readmit(*packet);
        if (accepted_streams_.count(name)) pending_packets_.push_back(packet);
    }
}

void AVMuxer::handler(const command::EndOfStream* message) {
    ULOG_NOTICE(log_group) << "handler: " << *message;
    const command::StreamInfoPtr stream = message->stream();
    if (stream && accepted_streams_.count(stream->name())) ++ended_streams_;
    // With two accepted streams the first end gives 1 and changes nothing; the second gives 2 and
    // finishes the output.
    if (ended_streams_ == static_cast<std::int32_t>(accepted_streams_.size())) {
        ULOG_WARNING(log_group) << "All streams ended";
        reset(true);
    }
}

void AVMuxer::handler(const command::StopAll* message) {
    // The process ends soon after a pipeline stop, without destructors:
    // whatever the output holds (and an MP4's index) is written now.
    if (context_) ULOG_NOTICE(log_group) << "StopAll: closing " << utility::mask_url(output_uri_);
    // Set before the reset so that later packets cannot readmit the saved streams and open a new
    // output.
    stopped_ = true;
    reset(true);
    Filter::handler(message);
}

void AVMuxer::reset_context() {
    try {
        // A local name that has been opened before is replaced, so reopening after a reset does
        // not overwrite the finished file.
        if (output_used_ && is_local_file(uri_)) output_uri_ = fresh_rotated_name(uri_);
        const std::string url = pipe_file_ ? "pipe:" + std::to_string(pipe_file_->get_fd()) : output_uri_;
        ULOG_NOTICE(log_group) << "Resetting muxer context";
        auto context = std::make_unique<MuxerContext>(accepted_streams_, stream_list_, url, format_, service_name_,
                                                      service_provider_, options_);
        // Assigned after construction succeeds: if the constructor throws, context_ stays null and
        // output_used_ keeps its value.
        context_ = std::move(context);
        output_used_ = true;
        output_open_.store(true);
    } catch (const std::exception& error) {
        ULOG_WARNING(log_group) << "Can't create AVMuxer " << utility::mask_url(error.what());
        reset(false);
    }
}

void AVMuxer::rotate() {
    if (!context_) return;
    ULOG_INFO(log_group) << "Rotate, saved: " << output_uri_;
    // Only the output is closed. accepted_streams_ must survive, as reset_context builds the next
    // file from it.
    close_output(true);
    output_uri_ = fresh_rotated_name(uri_);
    // The new name is fresh already.
    output_used_ = false;
    reset_context();
    rotate_flag_.store(false);
}

// Without finish the trailer is skipped, as after a failed open or too many write errors. A
// trailer error is logged and the context is still released.
void AVMuxer::close_output(bool finish) {
    if (context_ && finish) {
        if (const int ret = context_->write_trailer(); ret < 0) {
            ULOG_WARNING(log_group) << "av_write_trailer error: " << ffmpeg::ffmpeg_error_string(ret);
        }
    }
    context_.reset();
    output_open_.store(false);
}

void AVMuxer::reset(bool finish) {
    // The next output counts its own stream ends; a count carried over would
    // keep it from ever being closed.
    ended_streams_ = 0;
    pending_packets_.clear();
    accepted_streams_.clear();
    // Rejected names get another chance, because in default mode the emptied slots may now go to
    // different streams. saved_streams_ is left alone for readmit.
    rejected_streams_.clear();
    if (default_streams_) restore_default_entries();
    close_output(finish);
}

// Needs an open context and a packet with a stream; the callers check both. The context may be
// gone on return, after too many errors.
void AVMuxer::write_packet(const command::MediaPacket& packet) {
    ULOG_DEBUG(log_group) << "mediapacket:" << packet;
    const command::StreamInfoPtr description = packet.stream();
    const bool video = is_video(*description);
    if (dynamic_cast<const command::DataStreamInfo*>(description.get())) {
        ULOG_NOTICE(log_group) << "Data mediapacket:" << packet;
    }
    const std::int64_t packet_dts = packet.dts();
    if (video && packet_dts != AV_NOPTS_VALUE) last_video_dts_ = packet_dts;
    const std::string name = description->name();
    AVStream* stream = context_->stream(name);
    if (stream == nullptr) return;

    // A reference, never a copy: FFmpeg would copy a packet that has no
    // buffer of its own.
    if (const AVMediaPkt* source = ffmpeg_packet_of(packet); source != nullptr && source->packet->buf != nullptr) {
        // The reference shares the payload but has its own fields, so the timing and index set
        // below leave the source packet unchanged.
        av_packet_ref(out_packet_, source->packet);
    } else {
        const command::Bytes data = packet.data();
        out_packet_->data = const_cast<std::uint8_t*>(data.data());
        out_packet_->size = static_cast<int>(data.size());
    }
    if (packet.is_keyframe()) out_packet_->flags |= AV_PKT_FLAG_KEY;
    // A video packet without a dts is placed one tick after the last known one: after 3000 it gets
    // 3001, and with a zero offset its pts is 3001 as well.
    const std::int64_t dts = video && packet_dts == AV_NOPTS_VALUE ? last_video_dts_ + 1 : packet_dts;
    std::int64_t pts = packet_dts + packet.pts_offset();
    if (video && packet_dts == AV_NOPTS_VALUE) {
        // Without a dts the offset is the packet's own pts (or nothing).
        pts = packet.pts_offset() == 0 ? dts : std::max(pts, dts);
    }
    out_packet_->dts = dts;
    out_packet_->pts = pts;
    out_packet_->duration = packet.duration();
    const boost::rational<int> time_base = description->time_base();
    // Timestamps and duration move from the stream's units to the muxer's: 40 in 1/1000 becomes
    // 3600 in 1/90000.
    av_packet_rescale_ts(out_packet_, AVRational{time_base.numerator(), time_base.denominator()}, stream->time_base);
    out_packet_->stream_index = stream->index;

    const int written = av_interleaved_write_frame(context_->format_context(), out_packet_);
    // Restores the default fields of the reused packet, so that flags such as the key mark do not
    // carry over to the next one.
    av_packet_unref(out_packet_);
    if (written >= 0) return;
    ULOG_WARNING(log_group) << "[" << name << "] av_interleaved_write_frame error: "
                            << ffmpeg::ffmpeg_error_string(written);
    // A limit of 2 tolerates two failed writes and resets on the third. Successful writes do not
    // refill the budget.
    if (--error_budget_ < 0) {
        ULOG_WARNING(log_group) << "Error threshold reached";
        reset(false);
        error_budget_ = error_limit_;
    }
}

}  // namespace zq::vornik::lumora
