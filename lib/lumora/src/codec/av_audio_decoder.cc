/*
 * Turns the coded packets of one selected audio stream into raw sample packets. A stream
 * description selects the input; the next key frame of that stream opens the decoder and publishes
 * an output description, and from then on packets go through decode to emit_samples, which times,
 * copies and sends the frames. The predicted time links the two ends: the packet handler lifts it
 * to a later packet's dts, and emit_samples sets it behind the samples just handled. A reactor
 * timer checks the number of failed sends through a shared window that can outlive the decoder.
 */
#include "codec/av_audio_decoder.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "codec/audio_layout.h"
#include "codec/av_media_pkt.h"
#include "codec/codec_support.h"
#include "messages/media_packet_impl.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "utility/logger.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avadecoder");

// State of one opened decoder. Resetting it drops the codec, the reused frame and the prediction
// together, and while it is absent the packet handler waits for a key frame.
struct AudioDecoderContext {
    codec::CodecContextPtr codec_context;
    codec::FramePtr picture;
    // Expected time of the next frame in the output time base; stands in for
    // frames that come without a timestamp.
    std::optional<std::int64_t> predicted_pts;
};

// Timer callbacks hold this window by shared pointer instead of pointing at the decoder, so one
// may still run after the decoder is gone. The mutex guards owner: a callback either finds it null
// or keeps the destructor waiting until its check is over.
struct AVAudioDecoder::ErrorWindow {
    std::atomic<int> decoder_errors{0};
    std::mutex mutex;
    AVAudioDecoder* owner = nullptr;
    boost::weak_ptr<utility::TimerInfo> timer;
};

namespace {

// Older configurations name encoders where a decoder is meant.
std::string decoder_name_for(std::string name) {
    if (name == "faac" || name == "libfaac") return "aac";
    if (name == "libmp3lame" || name == "libmp3") return "mp3";
    return name;
}

// Used for log text only; a mask of zero, or one that FFmpeg rejects, reads "unknown".
std::string layout_text(std::uint64_t mask) {
    AVChannelLayout layout{};
    if (mask == 0 || av_channel_layout_from_mask(&layout, mask) < 0) return "unknown";
    char text[128] = {};
    av_channel_layout_describe(&layout, text, sizeof text);
    av_channel_layout_uninit(&layout);
    return text;
}

const char* format_name(int format) {
    // FFmpeg returns null for a format it does not know, and a null string must not reach the log
    // stream.
    const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
    return name ? name : "none";
}

// Builds and opens a decoder from the packet's stream description; a configured codec name goes
// before the description's own. A failed allocation, an unknown decoder or a rejected layout
// throws, while a failed open goes to fatal_exit.
std::unique_ptr<AudioDecoderContext> make_context(const command::MediaPacket& packet,
                                                  const codec::CodecOptions& options,
                                                  const std::string& codec_name) {
    auto context = std::make_unique<AudioDecoderContext>();
    context->picture.reset(av_frame_alloc());
    if (!context->picture) throw std::bad_alloc();
    // Held in a local so that the object behind info stays alive to the end of the function. The
    // cast cannot throw here, as the packet handler has already matched the stream with _instream.
    const command::StreamInfoPtr stream = packet.stream();
    const auto& info = dynamic_cast<const command::AudioStreamInfo&>(*stream);

    const std::string name = decoder_name_for(codec_name.empty() ? info.codec() : codec_name);
    ULOG_INFO(log_group) << "Decode audio codec: " << name;
    const AVCodec* decoder = avcodec_find_decoder_by_name(name.c_str());
    if (!decoder) throw std::runtime_error("Cannot find decoder for " + info.codec());

    context->codec_context.reset(avcodec_alloc_context3(decoder));
    AVCodecContext* ctx = context->codec_context.get();
    if (!ctx) throw std::bad_alloc();
    // With this flag FFmpeg withholds frames whose format, rate or layout differ from the first
    // decoded one, so for such decoders a change in mid-stream shows up in decode as an error.
    if (decoder->capabilities & AV_CODEC_CAP_DELAY) ctx->flags |= AV_CODEC_FLAG_DROPCHANGED;
    if (codec::set_layout(ctx->ch_layout, info.layout()) < 0)
        throw std::runtime_error("Bad channel layout in " + info.name());

    const command::Bytes extradata = info.extradata();
    if (!extradata.empty()) {
        // The codec context frees this block itself, so it has to come from FFmpeg's allocator.
        // The zeroed padding is required because FFmpeg's bit readers may read past the end of the
        // data.
        ctx->extradata =
            static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) throw std::bad_alloc();
        std::copy(extradata.begin(), extradata.end(), ctx->extradata);
        ctx->extradata_size = static_cast<int>(extradata.size());
    }
    // Format and rate are starting values that the codec may replace while opening; whatever
    // stands here afterwards is what open_decoder publishes.
    ctx->sample_fmt = info.sample_fmt();
    ULOG_VERBOSE(log_group) << "pkt->stream: " << info << " sample_fmt=" << info.sample_fmt();
    ctx->sample_rate = info.freq();

    codec::DictionaryPtr dictionary;
    codec::dictionary_set(dictionary, "threads", "auto");
    for (const std::string& key : options.keys())
        codec::dictionary_set(dictionary, key, options.value(key));
    // avcodec_open2 frees the dictionary it is given and puts one with the unrecognised options in
    // its place. Ownership is therefore given up before the call and taken back after it, on
    // failure too.
    AVDictionary* raw = dictionary.release();
    const int result = avcodec_open2(ctx, decoder, &raw);
    dictionary.reset(raw);
    if (result < 0) {
        ULOG_ERROR(log_group) << "Could not open input audio codec (error '"
                              << ffmpeg::ffmpeg_error_string(result) << "')";
        codec::fatal_exit(2);
    }
    codec::log_unused_options(dictionary.get(), log_group);
    ULOG_VERBOSE(log_group) << "sample_fmt=" << ctx->sample_fmt << " sample format from decoder "
                            << ctx->request_sample_fmt;
    return context;
}

// Bytes per second of raw samples; 32 bits as in every description.
std::uint32_t raw_bitrate(int sample_rate, int channels, AVSampleFormat format) {
    // Stereo float at 44100 Hz gives 44100 * 2 * 4 = 352800. An unknown format has 0 bytes per
    // sample, so the result is 0.
    const int bytes = av_get_bytes_per_sample(format);
    return static_cast<std::uint32_t>(sample_rate) * static_cast<std::uint32_t>(channels) *
           static_cast<std::uint32_t>(bytes);
}

}  // namespace

// The first check runs here to arm the timer, and owner must be set before that. With a threshold
// of 0 the initial count of 0 already reaches it, so construction ends the process.
AVAudioDecoder::AVAudioDecoder(bool check_metadata_changing, int errors_threshold)
    : check_metadata_changing_(check_metadata_changing),
      errors_threshold_(errors_threshold),
      errors_(std::make_shared<ErrorWindow>()) {
    ffmpeg::ffmpeg_init();
    errors_->owner = this;
    check_errors();
}

// The order matters. The worker stops first, so no handler runs on an object being destroyed;
// clearing owner under the mutex waits out a check in progress; cancelling last also catches a
// timer which that check has just armed.
AVAudioDecoder::~AVAudioDecoder() {
    stop_worker();
    {
        std::lock_guard lock(errors_->mutex);
        errors_->owner = nullptr;
    }
    utility::Reactor::instance()->cancel_timer(errors_->timer);
}

void AVAudioDecoder::set_option(const std::string& key, const std::string& value) {
    options_.set(key, value);
}

// Compares the failed sends since the last check with the threshold, then clears the count and
// arms the timer again. With a threshold of 3, two failures pass and the next second starts from
// 0; three end the process.
void AVAudioDecoder::check_errors() {
    ErrorWindow& window = *errors_;
    if (window.decoder_errors.load() >= errors_threshold_) {
        ULOG_ERROR(log_group) << "Too many decoder errors for the last second, aborting";
        codec::fatal_exit(1);
    }
    window.decoder_errors = 0;
    // A direct call finds the previous timer still pending; left alone, it would keep a second
    // chain of checks going.
    utility::Reactor::instance()->cancel_timer(window.timer);
    window.timer = utility::Reactor::instance()->set_timer(
        [errors = errors_] {
            std::lock_guard lock(errors->mutex);
            if (errors->owner) errors->owner->check_errors();
        },
        1000);
}

// Drops the open decoder without draining it; the next key frame of the new stream opens another.
// The output name is settled by the first description to arrive, even one that the name filter
// then skips.
void AVAudioDecoder::handler(const command::AudioStreamInfo* info) {
    if (output_name.empty()) output_name = name();
    if (!input_name.empty() && input_name != info->name()) return;
    _ctx.reset();
    _instream = info;
}

void AVAudioDecoder::handler(const command::MediaPacket* packet) {
    ULOG_DEBUG(log_group) << *packet;
    const command::StreamInfoPtr stream = packet->stream();
    // The description object itself is compared, not its contents, so packets that refer to an
    // equal but separate description are ignored.
    const bool ours =
        _instream && dynamic_cast<const command::AudioStreamInfo*>(stream.get()) == _instream.get();
    if (!ours) return;
    if (!_ctx) {
        if (!packet->is_keyframe()) return;
        open_decoder(*packet);
    }
    ULOG_DEBUG(log_group) << "mediapacket:" << *packet;

    // Points either at the packet inside our own message or at the wrapper, which therefore has to
    // live until decode returns.
    const AVPacket* coded;
    codec::PacketPtr wrapper;
    if (const auto* own = dynamic_cast<const AVMediaPkt*>(packet)) {
        coded = own->packet;
        ULOG_DEBUG(log_group) << "AVAudioDecoder packet size: " << packet->data().size() << ", "
                              << own->packet->size << ", dts=" << packet->dts() << ", "
                              << own->packet->dts << " [" << typeid(own).name() << "]";
    } else {
        // Not reference-counted: FFmpeg copies what it keeps.
        wrapper.reset(av_packet_alloc());
        if (!wrapper) throw std::bad_alloc();
        wrapper->data = const_cast<std::uint8_t*>(packet->data().data());
        wrapper->size = static_cast<int>(packet->data().size());
        if (packet->is_keyframe()) wrapper->flags |= AV_PKT_FLAG_KEY;
        wrapper->dts = packet->dts();
        // With an offset of 0 a missing dts gives a missing pts as well, and emit_samples then
        // falls back on the prediction.
        wrapper->pts = packet->dts() + packet->pts_offset();
        coded = wrapper.get();
    }

    // The first packet sets the prediction; after that a packet only moves it forward. With 2200
    // expected, a dts of 5000 lifts it to 5000, while an earlier one leaves it alone.
    // AV_NOPTS_VALUE is the smallest 64-bit number, so a missing dts never counts as later.
    std::optional<std::int64_t>& predicted = _ctx->predicted_pts;
    if (!predicted || *predicted < packet->dts()) {
        if (predicted)
            ULOG_VERBOSE(log_group)
                << "pts gap: pkt->dts()=" << packet->dts() << " predicted_pts=" << *predicted;
        predicted = packet->dts();
    }
    decode(coded);
}

void AVAudioDecoder::handler(const command::EndOfStream* end) {
    const command::StreamInfoPtr stream = end->stream();
    if (!_instream || stream.get() != static_cast<const command::StreamInfo*>(_instream.get()))
        return;
    ULOG_NOTICE(log_group) << "handler: " << *end;
    // A null packet makes FFmpeg drain, so the frames it still holds go out before the end of the
    // stream does.
    if (_ctx) decode(nullptr);
    // Without a published description there is no decoded stream to end.
    if (output_) send(MessagePtr(new command::EndOfStream(output_)));
    // A drained decoder refuses further packets. _instream stays, so a later key frame of the same
    // stream opens a new one.
    _ctx.reset();
}

// Discards what the decoder still holds and sends nothing on. _instream stays, so the next key
// frame opens a decoder again and publishes a new description.
void AVAudioDecoder::handler(const command::Stop* stop) {
    ULOG_INFO(log_group) << "Stop command: " << *stop;
    _ctx.reset();
}

// Called only without a context, so when make_context throws, _ctx stays empty and nothing is
// published. Rate, layout and format come from the opened codec, the time base, channel and
// metadata from the input.
void AVAudioDecoder::open_decoder(const command::MediaPacket& packet) {
    _ctx = make_context(packet, options_, codec_name);
    const AVCodecContext* ctx = _ctx->codec_context.get();
    const int channels = ctx->ch_layout.nb_channels;
    publish(new command::AudioStreamInfoImpl(
        _instream->channel(), output_name, "",
        raw_bitrate(ctx->sample_rate, channels, ctx->sample_fmt), _instream->time_base(), "",
        ctx->sample_rate, codec::layout_mask(ctx->ch_layout), ctx->sample_fmt,
        _instream->metadata()));
}

// Expects a fresh object, which the intrusive output_ takes over. It is set before the sends
// because both read it, and later raw packets refer to it.
void AVAudioDecoder::publish(command::AudioStreamInfoImpl* description) {
    output_ = description;
    send(MessagePtr(output_->channel()));
    send(MessagePtr(output_));
}

// One packet may yield no frame, one or several. Reading until FFmpeg asks for more input is what
// lets the next send be accepted.
void AVAudioDecoder::decode(const AVPacket* packet) {
    AVCodecContext* ctx = _ctx->codec_context.get();
    int result = avcodec_send_packet(ctx, packet);
    if (result < 0) {
        // Only failed sends count towards the limit in check_errors; errors while receiving frames
        // are just logged.
        ++errors_->decoder_errors;
        ULOG_WARNING(log_group) << "Error sending packet for decoding ("
                                << ffmpeg::ffmpeg_error_string(result) << ")";
        return;
    }
    AVFrame* frame = _ctx->picture.get();
    while (true) {
        result = avcodec_receive_frame(ctx, frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            ULOG_WARNING(log_group)
                << "Error during decoding (" << ffmpeg::ffmpeg_error_string(result) << ")";
            return;
        }
        emit_samples(frame);
        av_frame_unref(frame);
    }
}

// A frame marked as corrupted is noted in the log but still sent.
void AVAudioDecoder::emit_samples(const AVFrame* frame) {
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
        ULOG_NOTICE(log_group) << "Corrupted audio frame av_frame_get_decode_error_flags: "
                               << frame->decode_error_flags;
    // This comes first because the prediction and the packet below read output_. Only the
    // description is sent, without the channel that publish puts before it.
    if (check_metadata_changing_ && stream_changed(frame)) {
        const auto format = static_cast<AVSampleFormat>(frame->format);
        output_ = new command::AudioStreamInfoImpl(
            _instream->channel(), output_name, "",
            raw_bitrate(frame->sample_rate, frame->ch_layout.nb_channels, format),
            _instream->time_base(), "", frame->sample_rate, codec::layout_mask(frame->ch_layout),
            format, _instream->metadata());
        send(MessagePtr(output_));
    }

    // A time given by FFmpeg wins even when it lies before the prediction, which then continues
    // from there.
    std::int64_t time = frame->best_effort_timestamp;
    if (time == AV_NOPTS_VALUE) {
        time = _ctx->predicted_pts.value_or(0);
        ULOG_INFO(log_group) << "Best effort timestamp is AV_NOPTS_VALUE, dts: " << time;
    }
    // A 64-bit rescale: the samples of one frame in the stream's time base.
    // Without a usable rate or time base the prediction stays at this frame.
    const boost::rational<int> time_base = output_->time_base();
    const int rate = output_->freq() > 0 ? output_->freq() : frame->sample_rate;
    std::int64_t duration = 0;
    // 400 samples at 8000 Hz are 4500 ticks of 1/90000, so a frame at 0 predicts 4500.
    // boost::rational keeps its denominator positive, so checking the numerator is enough to avoid
    // dividing by zero.
    if (rate > 0 && time_base.numerator() > 0)
        duration = av_rescale_q(frame->nb_samples, AVRational{1, rate},
                                AVRational{time_base.numerator(), time_base.denominator()});
    _ctx->predicted_pts = time + duration;
    ULOG_DEBUG(log_group) << "next pts awaited=" << *_ctx->predicted_pts;

    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int size = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, format, 1);
    ULOG_DEBUG(log_group) << " decoded_size=" << size
                          << " _ctx->picture.nb_samples=" << frame->nb_samples
                          << " sample_fmt=" << frame->format;
    // Must precede the cast below, where a negative error code would turn into a huge size. The
    // prediction has already moved on, so the dropped frame still takes up its time.
    if (size < 0) {
        ULOG_WARNING(log_group) << "Decoded audio frame without a usable layout or format ("
                                << ffmpeg::ffmpeg_error_string(size) << "), dropped";
        return;
    }
    command::MediaPacketImplPtr raw(
        new command::MediaPacketImpl(output_, static_cast<std::uint64_t>(size), time, true, 0));
    // One pointer per channel is enough for planar formats; interleaved ones use only the first.
    // The copy reads extended_data, which also covers frames with more channels than the frame's
    // fixed data array can hold.
    std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels), nullptr);
    int linesize = 0;
    av_samples_fill_arrays(planes.data(), &linesize, raw->mutable_data(), channels,
                           frame->nb_samples, format, 1);
    av_samples_copy(planes.data(), frame->extended_data, 0, 0, frame->nb_samples, channels, format);
    send(MessagePtr(raw));
}

// Logs each difference from the published description instead of returning at the first.
bool AVAudioDecoder::stream_changed(const AVFrame* frame) const {
    bool changed = false;
    if (frame->format != output_->sample_fmt()) {
        ULOG_INFO(log_group) << "Sample format changed from " << format_name(output_->sample_fmt())
                             << " to " << format_name(frame->format);
        changed = true;
    }
    if (frame->sample_rate != output_->freq() || frame->sample_rate < 0) {
        ULOG_INFO(log_group) << "Sample rate changed from " << output_->freq() << " to "
                             << frame->sample_rate;
        changed = true;
    }
    // Comparing masks makes a bare count of 2 equal to native stereo, so that difference alone is
    // no change.
    const std::uint64_t layout = codec::layout_mask(frame->ch_layout);
    if (layout != output_->layout()) {
        ULOG_INFO(log_group) << "Channel layout changed from " << layout_text(output_->layout())
                             << " to " << layout_text(layout);
        changed = true;
    }
    // Counts for which FFmpeg has no default layout have mask 0, so the masks alone could hide a
    // change between them.
    if (frame->ch_layout.nb_channels != output_->channel_count() ||
        frame->ch_layout.nb_channels < 0) {
        ULOG_INFO(log_group) << "Number of channels changed from " << output_->channel_count()
                             << " to " << frame->ch_layout.nb_channels;
        changed = true;
    }
    return changed;
}

}  // namespace zq::vornik::lumora
