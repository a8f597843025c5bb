/*
 * Turns the coded packets of one video stream into pictures. A stream description is remembered,
 * its first accepted packet opens the FFmpeg decoder, and each packet's pts is queued before
 * decode() sends it and drains the pictures that are ready. emit_picture() publishes an output
 * description ahead of the first picture, then sends frames or packed raw packets. Beside this
 * path, check_errors() reads the counters in ErrorWindow every second and asks for a reset or ends
 * the process. Resets it requests are posted to the filter or left for the next key frame, so the
 * decoder is never freed in the middle of a decode.
 */
#include "codec/av_video_decoder.h"

#include <numeric>
#include <typeinfo>

#include <boost/rational.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "codec/av_media_pkt.h"
#include "codec/codec_support.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "support/hw_device_context.h"
#include "codec/control_request.h"
#include "codec/raw_picture.h"
#include "codec/video_decoder_context.h"
#include "messages/media_frame.h"
#include "messages/media_packet_impl.h"
#include "utility/http/server.h"
#include "utility/logger.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avvdecoder");

// What the per-second check shares with the worker. The timer holds it too,
// so a check that fires while the decoder is being destroyed finds no owner
// instead of a dangling filter.
struct AVVideoDecoder::ErrorWindow {
    // Counted while decoding and read and zeroed by the timed check, which run on different
    // threads, hence atomic.
    std::atomic<int> decoder_errors{0};
    std::atomic<int> corrupted_frames{0};
    // Raised by the check after too many corrupted pictures and consumed by the packet handler at
    // the next key frame.
    std::atomic<bool> reset_pending{false};
    // Guards `owner`. The timer callback holds it for the whole check, so the destructor cannot
    // get past its own lock while a check is still using the decoder.
    std::mutex mutex;
    AVVideoDecoder* owner = nullptr;
    boost::weak_ptr<utility::TimerInfo> timer;
};

namespace {

// Capacity of the circular buffer of packet times. When it is full, a push overwrites the oldest
// entry instead of growing.
constexpr std::size_t kTimestampQueue = 1000;

// Bytes per second of raw video: the packed picture size times the frame
// rate, in 32-bit unsigned arithmetic that wraps. Formats without a packed
// size (hardware surfaces) and a frame rate without denominator give 0.
std::uint32_t raw_bitrate(AVPixelFormat format, int width, int height,
                          boost::rational<int> frame_rate) {
    const int size = av_image_get_buffer_size(format, width, height, 1);
    const int denominator = frame_rate.denominator();
    if (size <= 0 || denominator <= 0) return 0;
    // Taking out the common factor first keeps the product smaller. For 64x48 yuv420p the size is
    // 4608 bytes: at 25/1 this gives 25 * 4608 = 115200, at 30000/1001 it gives 138240000 / 1001 =
    // 138101, rounded down.
    const int common = std::gcd(size, denominator);
    return static_cast<std::uint32_t>(frame_rate.numerator()) *
           static_cast<std::uint32_t>(size / common) /
           static_cast<std::uint32_t>(denominator / common);
}

// Compares the whole mask with each single flag, so a picture with several flags set gets the
// default text.
const char* decode_error_text(int flags) {
    switch (flags) {
        case FF_DECODE_ERROR_INVALID_BITSTREAM: return "Error invalid bitstream";
        case FF_DECODE_ERROR_MISSING_REFERENCE: return "Error missing reference";
        case FF_DECODE_ERROR_CONCEALMENT_ACTIVE: return "Error concealment active";
        case FF_DECODE_ERROR_DECODE_SLICES: return "Error decode slices";
        default: return "Unknown decode error";
    }
}

// A picture's sample aspect ratio as a reduced rational; 0/x reads as 1/1.
// A zero denominator throws boost::bad_rational.
boost::rational<int> picture_aspect(const AVFrame* frame) {
    if (frame->sample_aspect_ratio.num == 0) return boost::rational<int>(1, 1);
    // The rational reduces itself, so 40/20 and 2/1 end up with equal terms. stream_changed()
    // depends on that when it compares numerators and denominators.
    return {frame->sample_aspect_ratio.num, frame->sample_aspect_ratio.den};
}

}  // namespace

AVVideoDecoder::AVVideoDecoder(bool check_metadata_changing, int error_threshold,
                               std::string codec, bool pass_frames, std::string hwaccel,
                               bool wait_for_key_frame, bool reset_on_errors)
    : codec_name_(std::move(codec)),
      hwaccel_(std::move(hwaccel)),
      timestamps_(kTimestampQueue),
      check_metadata_changing_(check_metadata_changing),
      pass_frames_(pass_frames),
      wait_for_key_frame_(wait_for_key_frame),
      reset_on_errors_(reset_on_errors),
      error_threshold_(error_threshold),
      errors_(std::make_shared<ErrorWindow>()) {
    ffmpeg::ffmpeg_init();
    // The owner has to be in place before check_errors() arms the timer, whose callback does
    // nothing without one.
    errors_->owner = this;
    // This first call also tests the threshold while both counters are 0. With a threshold of 0 or
    // less and resets off, 0 >= 0 holds and the process ends right here.
    check_errors();
}

AVVideoDecoder::~AVVideoDecoder() {
    // The worker stops before anything is torn down, since its handlers use the decoder, the queue
    // and the error window.
    stop_worker();
    {
        // Waits for a check in progress, then makes later ones find no owner.
        std::lock_guard lock(errors_->mutex);
        errors_->owner = nullptr;
    }
    // Done after the owner is cleared: from then on no check can arm another timer, so the handle
    // cancelled here is the last one.
    utility::Reactor::instance()->cancel_timer(errors_->timer);
}

void AVVideoDecoder::set_option(const std::string& key, const std::string& value) {
    options_.set(key, value);
}

std::size_t AVVideoDecoder::pending_timestamps() {
    std::lock_guard lock(control_mutex_);
    return timestamps_.size();
}

void AVVideoDecoder::on_http(const boost::shared_ptr<utility::http::Server>& server) {
    const std::string command = codec::control_command(*server);
    if (command == "reset") {
        // The reset is only posted at this point, so the answer may go out before the decoder has
        // been flushed.
        request_reset();
        codec::respond_ok(*server, "", nullptr);
        return;
    }
    if (command == "size") {
        codec::respond_ok(*server, std::to_string(pending_timestamps()), nullptr);
        return;
    }
    Filter::on_http(server);
}

void AVVideoDecoder::request_reset() {
    // Empty while the constructor is still running, because no shared pointer owns the object yet.
    // A check made from there therefore requests nothing.
    const boost::shared_ptr<FilterBase> self = weak_from_this().lock();
    if (!self) return;
    // Posted as a message instead of called directly, so it takes its turn among the packets and
    // does not touch _ctx from the caller's thread.
    post(MessagePtr(new command::FilterCommand(self, [this] { reset(); })));
}

void AVVideoDecoder::check_errors() {
    ErrorWindow& window = *errors_;
    // The count covers one window only. With a threshold of 5, four errors in one second and four
    // in the next trigger nothing, because both counters start again from 0 after each check.
    if (window.decoder_errors.load() >= error_threshold_) {
        if (reset_on_errors_) {
            ULOG_WARNING(log_group)
                << "Too many decoder errors for the last second, resetting decoder";
            request_reset();
        } else {
            ULOG_ERROR(log_group) << "Too many decoder errors for the last second, aborting";
            codec::fatal_exit(1);
        }
    }
    if (window.corrupted_frames.load() >= error_threshold_) {
        if (reset_on_errors_) {
            ULOG_WARNING(log_group)
                << "Too many corrupted frames for the last second, resetting decoder";
            // Unlike the reset for decoder errors, this one waits for a key frame. The damaged
            // decoder keeps running until there is a packet that a new one can start from.
            window.reset_pending = true;
        } else {
            ULOG_ERROR(log_group) << "Too many corrupted frames for the last second, aborting";
            codec::fatal_exit(1);
        }
    }
    window.decoder_errors = 0;
    window.corrupted_frames = 0;
    // A direct call can come while a timer is still waiting. Cancelling it first keeps a single
    // chain of checks instead of starting a second one.
    utility::Reactor::instance()->cancel_timer(window.timer);
    window.timer = utility::Reactor::instance()->set_timer(
        [errors = errors_] {
            // The callback captures the shared window and not the filter, so it may fire after the
            // filter is gone; the lock keeps the owner alive until the check returns.
            std::lock_guard lock(errors->mutex);
            if (errors->owner) errors->owner->check_errors();
        },
        1000);
}

void AVVideoDecoder::handler(const command::VideoStreamInfo* info) {
    // Read at the first description and not in the constructor, so a name given to the filter
    // after construction is the one used.
    if (output_name.empty()) output_name = name();
    if (!input_name.empty() && input_name != info->name()) return;
    // Dropped without a flush: pictures still inside the old decoder are lost, and their queued
    // times are cleared with them.
    _ctx.reset();
    {
        std::lock_guard lock(control_mutex_);
        timestamps_.clear();
    }
    _instream = info;
}

void AVVideoDecoder::handler(const command::MediaPacket* packet) {
    // reset() flushes and frees the old decoder here, and this same key packet then opens the new
    // one further down. The flag stays up across non-key packets.
    if (errors_->reset_pending && packet->is_keyframe()) {
        reset();
        errors_->reset_pending = false;
    }
    const command::StreamInfoPtr stream = packet->stream();
    // Identity, not equality: the packet must refer to the very description object that was
    // accepted. A packet without a stream, or one that comes before any description, is not ours.
    const bool ours =
        _instream && dynamic_cast<const command::VideoStreamInfo*>(stream.get()) == _instream.get();
    if (!_ctx) {
        // Applies only while no decoder is open, thus also after a stop, a reset or an end of
        // stream. Once one is open, non-key packets pass.
        if (wait_for_key_frame_ && !packet->is_keyframe()) {
            ULOG_NOTICE(log_group) << "!pkt->is_keyframe()";
            return;
        }
        if (!ours) {
            ULOG_NOTICE(log_group) << "stream != _instream without _ctx";
            return;
        }
        open_decoder(*packet);
    } else if (!ours) {
        ULOG_NOTICE(log_group) << "stream != _instream with _ctx";
        return;
    }
    ULOG_DEBUG(log_group) << "mediapacket:" << *packet;

    const AVPacket* coded;
    codec::PacketPtr wrapper;
    // An FFmpeg packet is handed to the decoder as it is; any other kind is wrapped in a temporary
    // AVPacket that lives until this handler returns.
    if (const auto* own = dynamic_cast<const AVMediaPkt*>(packet)) {
        coded = own->packet;
        ULOG_DEBUG(log_group) << "AVVideoDecoder packet size: " << packet->data().size() << ", "
                              << own->packet->size << ", dts=" << packet->dts() << ", "
                              << own->packet->dts << " [" << typeid(own).name() << "]";
    } else {
        // Not reference-counted: FFmpeg copies what it keeps.
        wrapper.reset(av_packet_alloc());
        if (!wrapper) throw std::bad_alloc();
        // The wrapper has no buffer reference, so it does not own these bytes and freeing it
        // leaves the message's payload alone.
        wrapper->data = const_cast<std::uint8_t*>(packet->data().data());
        wrapper->size = static_cast<int>(packet->data().size());
        if (packet->is_keyframe()) wrapper->flags |= AV_PKT_FLAG_KEY;
        wrapper->dts = packet->dts();
        wrapper->pts = packet->pts();
        coded = wrapper.get();
    }
    {
        std::lock_guard lock(control_mutex_);
        // Queued before decoding, because decode() may already deliver the picture of this packet
        // and picture_time() then takes an entry out.
        timestamps_.push_back(packet->pts());
    }
    decode(coded);
}

void AVVideoDecoder::handler(const command::EndOfStream* end) {
    const command::StreamInfoPtr stream = end->stream();
    // Both sides are compared as StreamInfo pointers, so the addresses refer to the same base of
    // the object.
    if (!_instream || stream.get() != static_cast<const command::StreamInfo*>(_instream.get()))
        return;
    // Flushing first puts the last pictures ahead of the end message.
    if (_ctx) decode(nullptr);
    ULOG_NOTICE(log_group) << "handler: " << *end;
    // Without a published description there is no decoded stream to end.
    if (output_) send(MessagePtr(new command::EndOfStream(output_)));
    // A flushed FFmpeg decoder takes no further packets, so it is freed and a later packet of the
    // stream opens a new one. output_ stays, and that decoder's pictures go on under the same
    // description.
    _ctx.reset();
}

// Ends without a flush, so held pictures are dropped. Clearing output_ makes the next picture
// publish a description again, while _instream stays and lets packets of the same stream reopen
// the decoder.
void AVVideoDecoder::handler(const command::Stop* stop) {
    ULOG_INFO(log_group) << "Stop command: " << *stop;
    _ctx.reset();
    output_.reset();
    std::lock_guard lock(control_mutex_);
    timestamps_.clear();
}

void AVVideoDecoder::reset() {
    ULOG_INFO(log_group) << name() << ": reset VideoDecoderContext";
    if (!_ctx) return;
    // A null packet starts the flush and needs an open decoder, hence the check above. The output
    // description is kept, so pictures before and after the reset share it.
    decode(nullptr);
    _ctx.reset();
}

void AVVideoDecoder::open_decoder(const command::MediaPacket& packet) {
    // Frees the old decoder before the new one is built; the assignment alone would hold both for
    // a moment.
    _ctx.reset();
    _ctx = std::make_unique<VideoDecoderContext>(packet, options_, codec_name_, hwaccel_);
    // Sent at every opening, so receivers get the channel again after a reset, a stop or an end of
    // stream.
    send(MessagePtr(_instream->channel()));
}

// Hands over one packet, or null to flush, and then emits every picture FFmpeg has ready. Needs an
// open _ctx. Failures are counted and logged, never thrown from here, and check_errors() decides
// what follows from them.
void AVVideoDecoder::decode(const AVPacket* packet) {
    AVCodecContext* context = _ctx->context.get();
    if (const int sent = avcodec_send_packet(context, packet); sent < 0) {
        ++errors_->decoder_errors;
        ULOG_WARNING(log_group) << "Error sending packet for decoding (" << ffmpeg::ffmpeg_error_string(sent)
                                << ")";
        return;
    }
    AVFrame* frame = _ctx->frame.get();
    for (;;) {
        const int received = avcodec_receive_frame(context, frame);
        // EAGAIN means that more input is needed, EOF that the flush is complete. Both are the
        // normal way out and count as no error.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) {
            ++errors_->decoder_errors;
            ULOG_NOTICE(log_group) << "Error during decoding (" << ffmpeg::ffmpeg_error_string(received)
                                   << ")";
            return;
        }
        emit_picture(frame);
        // One AVFrame serves all pictures, and this lets go of its buffers before the next one is
        // received.
        av_frame_unref(frame);
    }
}

// Picks the first time available: FFmpeg's best guess, the frame's pts, then the queued packet
// time less the offset kept at opening. A queued 40 with an offset of 3 gives 37.
std::int64_t AVVideoDecoder::picture_time(const AVFrame* frame) {
    std::int64_t queued = AV_NOPTS_VALUE;
    {
        std::lock_guard lock(control_mutex_);
        // One entry goes out for each picture even when the frame has a time of its own; otherwise
        // the queue would no longer tell how many packets are still waiting for their pictures.
        if (!timestamps_.empty()) {
            queued = timestamps_.front();
            timestamps_.pop_front();
        }
    }
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) return frame->best_effort_timestamp;
    if (frame->pts != AV_NOPTS_VALUE) return frame->pts;
    // Without a queued time the picture stays untimed.
    const std::int64_t time =
        queued == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : queued - _ctx->first_pts_offset;
    ULOG_INFO(log_group) << "Best effort timestamp is AV_NOPTS_VALUE, pts: " << queued
                         << ", dts: " << time;
    return time;
}

void AVVideoDecoder::emit_picture(const AVFrame* frame) {
    // The two tests are alternatives, so a picture counts as corrupted at most once. It is still
    // sent.
    if (frame->decode_error_flags != 0) {
        ++errors_->corrupted_frames;
        ULOG_NOTICE(log_group) << "Corrupted video frame: "
                               << decode_error_text(frame->decode_error_flags);
    } else if (frame->flags & AV_FRAME_FLAG_CORRUPT) {
        ++errors_->corrupted_frames;
        ULOG_NOTICE(log_group) << "Corrupted video frame: FRAME_FLAG_CORRUPT";
    }

    // Raw packets carry system-memory planes, so a hardware surface is
    // brought down before anything describes or copies it.
    const AVFrame* picture = frame;
    // Owns the downloaded copy until the function returns, since `picture` may point into it.
    codec::FramePtr system;
    if (!pass_frames_ && frame->hw_frames_ctx) {
        system = codec::to_system_memory(frame);
        if (!system) {
            ++errors_->decoder_errors;
            ULOG_WARNING(log_group) << "Can't transfer a hardware picture to system memory";
            return;
        }
        picture = system.get();
    }
    // Surfaces leave the decoder only when frames are passed on, so only then does the description
    // carry their frames context.
    AVBufferRef* hw_frames = pass_frames_ ? _ctx->context->hw_frames_ctx : nullptr;

    // Nothing counts as changed before the first description, which is left to the block further
    // down. Size, aspect and format then come from the picture; name, channel, time base and frame
    // rate carry over.
    if (check_metadata_changing_ && stream_changed(picture)) {
        const auto format = static_cast<AVPixelFormat>(picture->format);
        publish(new command::VideoStreamInfoImpl(
            output_->channel(), output_->name(), "",
            raw_bitrate(format, picture->width, picture->height, output_->fps()),
            output_->time_base(), "", picture->width, picture->height, output_->fps(),
            picture_aspect(picture), format, output_->metadata(), nullptr, hw_frames));
    }
    // Has to run for passed frames too, because it also takes the picture's entry out of the
    // queue.
    const std::int64_t time = picture_time(frame);
    // The first description takes size and aspect from the incoming stream, not from the picture.
    // If they differ and checking is on, the next picture publishes a corrected one.
    if (!output_) {
        const AVPixelFormat format =
            picture != frame ? static_cast<AVPixelFormat>(picture->format) : _ctx->context->pix_fmt;
        publish(new command::VideoStreamInfoImpl(
            _instream->channel(), output_name, "",
            raw_bitrate(format, _instream->width(), _instream->height(), _instream->fps()),
            _instream->time_base(), "", _instream->width(), _instream->height(), _instream->fps(),
            _instream->aspect(), format, _instream->metadata(), nullptr, hw_frames));
    }

    if (pass_frames_) {
        send(MessagePtr(new command::MediaFrame(output_, frame)));
        return;
    }
    // Pictures timed at 0 or before are not sent as raw packets.
    if (time != AV_NOPTS_VALUE && time <= 0) return;
    const auto format = static_cast<AVPixelFormat>(picture->format);
    const std::size_t size = codec::raw_picture_size(format, picture->width, picture->height);
    if (size == 0) return;
    // Every raw picture stands alone, so it is marked as a key frame and its pts equals its dts.
    boost::intrusive_ptr<command::MediaPacketImpl> raw(
        new command::MediaPacketImpl(output_, size, time, true, 0));
    if (!codec::pack_picture(picture, raw->mutable_data(), size)) return;
    send(MessagePtr(raw));
}

// Runs through all the properties instead of stopping at the first difference, so each change gets
// its own log line.
bool AVVideoDecoder::stream_changed(const AVFrame* frame) const {
    if (!output_) return false;
    bool changed = false;
    const boost::rational<int> aspect = picture_aspect(frame);
    // Compared by their terms: boost's mixed rational/integer comparisons
    // recurse without end under C++20's reversed operator candidates.
    boost::rational<int> described = output_->aspect();
    // Mirrors picture_aspect(), so an unset aspect in the description and one in the picture do
    // not count as a change.
    if (described.numerator() == 0) described.assign(1, 1);
    if (aspect.numerator() != described.numerator() ||
        aspect.denominator() != described.denominator()) {
        ULOG_INFO(log_group) << name() << " Sample aspect ratio changed from "
                             << output_->aspect().numerator() << "/"
                             << output_->aspect().denominator() << " to " << aspect.numerator()
                             << "/" << aspect.denominator();
        changed = true;
    }
    if (frame->width != output_->width()) {
        ULOG_INFO(log_group) << name() << " Width changed from " << output_->width() << " to "
                             << frame->width;
        changed = true;
    }
    if (frame->height != output_->height()) {
        ULOG_INFO(log_group) << name() << " Height changed from " << output_->height() << " to "
                             << frame->height;
        changed = true;
    }
    if (frame->format != AV_PIX_FMT_NONE && frame->format != output_->pix_fmt()) {
        ULOG_INFO(log_group) << name() << " Colorspace changed";
        changed = true;
    }
    return changed;
}

// Takes over a newly made object; output_ holds its reference. Called before the picture it
// describes is sent, so receivers know the stream first.
void AVVideoDecoder::publish(command::VideoStreamInfoImpl* description) {
    output_ = description;
    send(MessagePtr(output_));
}

}  // namespace zq::vornik::lumora
