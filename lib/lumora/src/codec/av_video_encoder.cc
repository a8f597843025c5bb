/*
 * Runs pictures through an FFmpeg encoder that lives from one stream description to the next. A
 * VideoStreamInfo drains the old encoder, opens a new one and publishes its output description;
 * later pictures land in the shared frame_, get their picture type from gop_step() and cue_step(),
 * and go through encode(), which sends on whatever packets are ready. End of stream drains and
 * drops the encoder. state_ is null outside that span, so picture handlers check it first. It is
 * replaced and reset under control_mutex_, because on_http() reads it under the same lock.
 */
#include "codec/av_video_encoder.h"

#include <sys/time.h>

#include <sstream>
#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/rational.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mathematics.h>
}

#include "codec/av_media_pkt.h"
#include "codec/codec_support.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "support/hw_device_context.h"
#include "codec/control_request.h"
#include "codec/raw_picture.h"
#include "utility/http/server.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avvencoder");

// What belongs to one opened encoder, swapped as a unit. Members are destroyed in reverse order,
// so device goes first; that is fine because the context holds its own reference to the device.
struct AVVideoEncoder::EncoderState {
    codec::CodecContextPtr context;
    // Set only when this encoder made a device of its own.
    codec::BufferPtr device;
};

namespace {

// Bridges Boost rationals to the FFmpeg type that av_rescale_q() and the aspect ratio fields need.
AVRational av(boost::rational<int> value) { return {value.numerator(), value.denominator()}; }

std::int64_t wallclock_microseconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit time
    // value. 2 s and 5 us give 2000005.
    return std::int64_t{now.tv_sec} * 1000000 + now.tv_usec;
}

}  // namespace

AVVideoEncoder::AVVideoEncoder(std::string codec, std::string hwaccel, bool reuse_hw_context,
                               bool scte_in_duration)
    : codec_name_(std::move(codec)),
      hwaccel_(std::move(hwaccel)),
      reuse_hw_context_(reuse_hw_context),
      scte_in_duration_(scte_in_duration),
      frame_(av_frame_alloc()) {
    ffmpeg::ffmpeg_init();
    if (!frame_) throw std::bad_alloc();
}

// Members are destroyed right after this body and before the base class destructor runs, so the
// worker is stopped here, while state_ and frame_ still exist.
AVVideoEncoder::~AVVideoEncoder() { stop_worker(); }

void AVVideoEncoder::set_option(const std::string& key, const std::string& value) {
    // "gop" is kept out of options_, so it reaches neither the encoder's dictionary nor the
    // "params" answer; gop_step() applies it.
    if (key == "gop") {
        gop_length_ = boost::lexical_cast<std::int32_t>(value);
        return;
    }
    std::lock_guard lock(control_mutex_);
    // A value that options_ turns down must not change the interlacing flags either, so they match
    // the x264-params the encoder is opened with. "interlaced=1:tff=1" sets both.
    if (!options_.set(key, value)) return;
    if (key == "x264-params") {
        interlaced_ = value.find("interlaced=1") != std::string::npos;
        top_field_first_ = value.find("tff=1") != std::string::npos;
    }
}

void AVVideoEncoder::handler(const command::VideoStreamInfo* info) {
    ULOG_NOTICE(log_group) << name() << ": VideoStreamInfo " << *info;
    if (output_name.empty()) output_name = name();
    // An empty input_name takes a description of any name; otherwise other streams are ignored
    // before any state changes.
    if (!input_name.empty() && input_name != info->name()) return;
    // The ".data" stream is announced with the first accepted description and keeps that time
    // base; later descriptions reuse it.
    if (!input_) {
        data_stream_ = new command::DataStreamInfoImpl(info->channel(), name() + ".data", "", 0,
                                                       info->time_base(), "", {});
        send(MessagePtr(data_stream_));
    }
    ULOG_INFO(log_group) << "New VideoStreamInfo in " << name() << ", reset CodecContext";
    input_ = info;

    // Unreferencing also resets pts to AV_NOPTS_VALUE, so the raw-packet handler's monotonic check
    // starts afresh with the new stream.
    av_frame_unref(frame_.get());
    frame_->width = info->width();
    frame_->height = info->height();
    frame_->format = info->pix_fmt();
    // Hardware surfaces have no system buffers; such inputs arrive as
    // frames, which bring their own.
    if (const int result = av_frame_get_buffer(frame_.get(), 0); result < 0)
        ULOG_INFO(log_group) << "No picture buffers for raw input (" << ffmpeg::ffmpeg_error_string(result)
                             << ")";

    // Drains the old encoder while output_ still holds the old description, so its last packets
    // are labelled with the stream they belong to.
    flush();
    // Opened outside the lock, since creating a device can be slow and a control request would
    // have to wait. If it throws, state_ is not replaced.
    std::unique_ptr<EncoderState> opened = open_encoder(*info);
    {
        std::lock_guard lock(control_mutex_);
        state_ = std::move(opened);
    }
    ULOG_INFO(log_group) << name() << ": AVCodecContext created";
    publish_output();
}

// Builds the whole state locally and returns it once the encoder is open; on a throw the
// unique_ptr frees whatever was allocated so far.
std::unique_ptr<AVVideoEncoder::EncoderState> AVVideoEncoder::open_encoder(
    const command::VideoStreamInfo& info) const {
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec_name_.c_str());
    if (!encoder) throw std::runtime_error("Cannot find encoder: " + codec_name_);
    auto state = std::make_unique<EncoderState>();
    state->context.reset(avcodec_alloc_context3(encoder));
    if (!state->context) throw std::bad_alloc();
    AVCodecContext* context = state->context.get();
    ULOG_INFO(log_group) << "Video encoder codec name: " << codec_name_;

    bool global_header = true;
    codec::DictionaryPtr dictionary;
    std::optional<std::string> device;
    for (const std::string& key : options_.keys()) {
        const std::string& value = options_.value(key);
        if (key == "global_header") {
            // boost::lexical_cast<bool> takes "1" or "0"; a word such as "true" throws
            // boost::bad_lexical_cast.
            global_header = boost::lexical_cast<bool>(value);
            continue;
        }
        // "gpu" does double duty: it picks the hardware device below and is still passed to the
        // encoder as an option.
        if (key == "gpu") device = value;
        codec::dictionary_set(dictionary, key, value);
    }
    // Null lets FFmpeg choose the default device. The pointer refers into device, which must
    // outlive its use below.
    const char* device_text = device ? device->c_str() : nullptr;

    if (!hwaccel_.empty()) {
        AVBufferRef* hw_device = nullptr;
        if (reuse_hw_context_) {
            hw_device = get_hw_device_context(hwaccel_, device ? *device : std::string());
        } else {
            const AVHWDeviceType type = av_hwdevice_find_type_by_name(hwaccel_.c_str());
            if (type == AV_HWDEVICE_TYPE_NONE)
                throw std::runtime_error("Can't find HWDevice for hwaccel " + hwaccel_);
            AVBufferRef* created = nullptr;
            if (const int result = av_hwdevice_ctx_create(&created, type, device_text, nullptr, 0);
                result < 0)
                throw std::runtime_error("Cannot create hwdevice ctx for h264_qsv (" +
                                         ffmpeg::ffmpeg_error_string(result) + ")");
            // state->device owns the reference from creation, and the context takes a second one
            // below. A reused device is not stored here.
            state->device.reset(created);
            hw_device = created;
        }
        context->hw_device_ctx = av_buffer_ref(hw_device);
        if (!context->hw_device_ctx) throw std::runtime_error("Failed to set _context->hw_device_ctx");
        // Surfaces of a decoder on the same device reach the encoder as they are.
        if (info.hw_frames()) {
            // Both hardware references have to be in place before avcodec_open2(), which reads
            // them while setting up the encoder.
            context->hw_frames_ctx = av_buffer_ref(info.hw_frames());
            if (!context->hw_frames_ctx) throw std::bad_alloc();
        }
    }

    context->width = info.width();
    context->height = info.height();
    // One tick is one frame, the inverse of the frame rate: 25 fps gives 1/25, and 30000/1001
    // gives 1001/30000. Picture times are rescaled to this base.
    context->time_base = AVRational{info.fps().denominator(), info.fps().numerator()};
    context->sample_aspect_ratio = av(info.aspect());
    context->pix_fmt = info.pix_fmt();
    // Puts the codec headers into extradata instead of repeating them at key frames;
    // publish_output() passes that extradata on. It has no effect once the encoder is open.
    if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!av_dict_get(dictionary.get(), "threads", nullptr, 0))
        codec::dictionary_set(dictionary, "threads", "auto");

    // avcodec_open2() frees the dictionary it is given and leaves one with the unrecognised
    // entries. Ownership is given up for the call and taken back before the error check, so a
    // throw leaks nothing.
    AVDictionary* raw = dictionary.release();
    const int opened = avcodec_open2(context, encoder, &raw);
    dictionary.reset(raw);
    if (opened < 0)
        throw std::runtime_error("Cannot init encoder: " + codec_name_ + " (" +
                                 ffmpeg::ffmpeg_error_string(opened) + ")");
    codec::log_unused_options(dictionary.get(), log_group);
    return state;
}

// Needs the new state_ in place, because extradata and the final parameters exist only after the
// encoder has been opened.
void AVVideoEncoder::publish_output() {
    const AVCodecContext* context = state_->context.get();
    const boost::rational<int> frame_rate = input_->fps();
    // Throws boost::bad_rational for a frame rate of 0.
    const boost::rational<int> time_base(frame_rate.denominator(), frame_rate.numerator());
    codec::CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters || avcodec_parameters_from_context(parameters.get(), context) < 0)
        throw std::bad_alloc();
    // Extradata is binary and may contain zero bytes, so its length is passed explicitly; without
    // extradata the string is empty.
    const std::string extradata(reinterpret_cast<const char*>(context->extradata),
                                context->extradata ? context->extradata_size : 0);
    // From here on encode() labels packets with this description. The bit rate is published in
    // bytes per second: 4000000 bit/s becomes 500000.
    output_ = new command::VideoStreamInfoImpl(
        input_->channel(), output_name, codec_name_,
        static_cast<std::uint32_t>(context->bit_rate / 8), time_base, extradata, input_->width(),
        input_->height(), input_->fps(), input_->aspect(), input_->pix_fmt(), input_->metadata(),
        parameters.get());
    send(MessagePtr(output_->channel()));
    send(MessagePtr(output_));
}

// Pairs the current wall clock with a stream timestamp, in the input's time base and not the
// codec's, and announces the pair downstream.
void AVVideoEncoder::set_start_time(std::int64_t timestamp) {
    if (start_timestamp_ != 0 || timestamp == AV_NOPTS_VALUE) return;
    // Before the first description there is no channel to announce it on;
    // the next picture tries again.
    if (!output_) return;
    start_wallclock_ = wallclock_microseconds();
    start_timestamp_ = timestamp;
    ULOG_NOTICE(log_group) << "Setting start ts/pts values: " << start_wallclock_ << ", "
                           << timestamp;
    send(MessagePtr(new command::TimeSync(output_->channel(), start_wallclock_, timestamp)));
}

// Counts pictures since the last forced key frame. With a length of 3 the counter runs 1, 2, 3,
// then the fourth picture is forced and counts as 1, so the seventh is next. A length of 0 forces
// none. Callers must reset pict_type first, as it is written only when forcing.
void AVVideoEncoder::gop_step() {
    if (gop_length_ != 0 && gop_counter_ == gop_length_) {
        frame_->pict_type = AV_PICTURE_TYPE_I;
        gop_counter_ = 1;
    } else {
        ++gop_counter_;
    }
}

void AVVideoEncoder::handler(const command::MediaFrame* message) {
    // The first picture message settles the input kind, even if no encoder is open yet; messages
    // of the other kind are then dropped, so one stream is not encoded twice.
    if (input_kind_ == undecided) input_kind_ = decoded_frames;
    if (input_kind_ != decoded_frames) return;
    // Before the first description or after the end of the stream there is
    // no encoder to take the picture.
    if (!state_) return;
    const AVFrame* picture = message->frame();
    // The old reference has to go first, since av_frame_ref() expects an empty destination. The
    // new one shares the picture's buffers instead of copying them.
    av_frame_unref(frame_.get());
    if (const int result = av_frame_ref(frame_.get(), picture); result < 0)
        throw std::runtime_error("Can't reference a frame (" + ffmpeg::ffmpeg_error_string(result) + ")");
    const std::int64_t timestamp = picture->pts;
    set_start_time(timestamp);
    // A missing timestamp is a marker, not a number, and must not be rescaled. At 25 fps, 180000
    // in a 90 kHz base becomes 50.
    if (timestamp != AV_NOPTS_VALUE)
        frame_->pts = av_rescale_q(timestamp, av(message->stream()->time_base()),
                                   state_->context->time_base);
    // The reference copied the decoder's picture type, which the encoder would take as a request.
    // Clearing it leaves the choice to the encoder unless a later step forces a key frame.
    frame_->pict_type = AV_PICTURE_TYPE_NONE;
    gop_step();
    cue_step(timestamp);
    encode(false);
    // Updated after encoding, so during cue_step() it still holds the previous picture's
    // timestamp.
    last_timestamp_ = timestamp;
}

void AVVideoEncoder::handler(const command::MediaPacket* packet) {
    ULOG_DEBUG(log_group) << "handler:" << *packet;
    if (input_kind_ == undecided) input_kind_ = raw_packets;
    if (input_kind_ != raw_packets) return;
    const std::int64_t timestamp = packet->pts();
    set_start_time(timestamp);

    const command::StreamInfoPtr stream = packet->stream();
    const auto* info = dynamic_cast<const command::VideoStreamInfo*>(stream.get());
    if (!info || !input_) return;
    if (info != input_.get() && info->name() != input_->name()) return;
    if (!state_) return;

    AVCodecContext* context = state_->context.get();
    const std::int64_t rescaled = av_rescale_q(timestamp, av(info->time_base()), context->time_base);
    // Compared after rescaling, so two input times that round to one tick count as equal. At 25
    // fps, 3600 and 3700 in a 90 kHz base both become 1, and the second picture is dropped.
    if (frame_->pts != AV_NOPTS_VALUE && rescaled <= frame_->pts) {
        ULOG_INFO(log_group) << "non-strictly-monotonic PTS: " << rescaled << " <= " << frame_->pts;
        return;
    }
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    const std::size_t needed = codec::raw_picture_size(format, frame_->width, frame_->height);
    // Checked before frame_->pts changes, so a dropped picture does not move the monotonic check
    // forward. Extra bytes are accepted; a needed size of 0 rejects the picture.
    if (needed == 0 || packet->data().size() < needed) {
        ULOG_WARNING(log_group) << "Raw picture of " << packet->data().size() << " bytes, "
                                << needed << " needed: dropped";
        return;
    }

    frame_->pts = rescaled;
    frame_->pict_type = AV_PICTURE_TYPE_NONE;
    if (interlaced_) frame_->interlaced_frame = 1;
    if (top_field_first_) frame_->top_field_first = 1;
    // A numerator of 0 means the aspect ratio is unknown; the values already set then stay.
    if (info->aspect().numerator() != 0) {
        frame_->sample_aspect_ratio = av(info->aspect());
        context->sample_aspect_ratio = av(info->aspect());
    }
    // The encoder may still hold the buffers of earlier pictures. This gives frame_ its own copy
    // when they are shared, so that unpacking does not overwrite a picture waiting to be encoded.
    if (const int result = av_frame_make_writable(frame_.get()); result < 0)
        ULOG_WARNING(log_group) << "Can't make frame writable: " << ffmpeg::ffmpeg_error_string(result);
    codec::unpack_picture(packet->data().data(), packet->data().size(), frame_.get());

    gop_step();
    // Cue handling and last_timestamp_ follow the decoding time here, while the frame itself
    // carries the presentation time.
    cue_step(packet->dts());
    encode(false);
    last_timestamp_ = packet->dts();
}

// Sends one picture, or null to start draining, then collects packets until the encoder has no
// more. One picture may yield none or several, as encoders delay and reorder. A drained context
// takes no further pictures, so whoever drains it must replace or drop state_.
void AVVideoEncoder::encode(bool end_of_input) {
    AVCodecContext* context = state_->context.get();
    if (const int sent = avcodec_send_frame(context, end_of_input ? nullptr : frame_.get());
        sent < 0) {
        ULOG_ERROR(log_group) << "Error sending a frame for encoding (" << ffmpeg::ffmpeg_error_string(sent)
                              << ")";
        codec::fatal_exit(2);
    }
    for (;;) {
        // A new packet for each round, because the one sent before now belongs to the receivers
        // too.
        AVMediaPktPtr packet(new AVMediaPkt);
        packet->stream_info = output_;
        const int received = avcodec_receive_packet(context, packet->packet);
        // EAGAIN means the encoder wants another picture first; EOF means draining is complete.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) {
            ULOG_WARNING(log_group) << "Error encoding video frame ("
                                    << ffmpeg::ffmpeg_error_string(received) << ")";
            return;
        }
        // FFmpeg does not hand a picture's own data on to its packet, so the
        // cue's picture is known again by its presentation time.
        const AVPacket* coded = packet->packet;
        // The key flag is tested first, so a packet that is not a key frame does not use up the
        // entry here. erase() returns 1 only if the time was in the set, which marks each cue
        // picture once.
        if ((coded->flags & AV_PKT_FLAG_KEY) && cue_pictures_.erase(coded->pts)) {
            ULOG_NOTICE(log_group) << "Get IFrame " << coded->pts << " based on cue";
            packet->forced_keyframe = true;
        }
        // Packets leave in decoding order, so every picture shown before
        // this packet's decoding time has had its packet already.
        if (coded->dts != AV_NOPTS_VALUE)
            cue_pictures_.erase(cue_pictures_.begin(), cue_pictures_.lower_bound(coded->dts));
        send(MessagePtr(packet));
    }
}

// Does nothing without an encoder, so it can be called for the first description and after the end
// of the stream.
void AVVideoEncoder::flush() {
    if (!state_) return;
    ULOG_DEBUG(log_group) << name() << " encoder flush";
    encode(true);
}

void AVVideoEncoder::handler(const command::EndOfStream* end) {
    ULOG_NOTICE(log_group) << "handler: " << *end;
    const command::StreamInfoPtr stream = end->stream();
    if (!input_ || !stream) return;
    // Accepts the same description object or one with the same name. The cast brings both pointers
    // to the same base type before they are compared.
    if (stream.get() != static_cast<const command::StreamInfo*>(input_.get()) &&
        stream->name() != input_->name())
        return;
    // Drained before the end is announced, so the delayed packets still come ahead of EndOfStream.
    flush();
    if (output_) send(MessagePtr(new command::EndOfStream(output_)));
    std::lock_guard lock(control_mutex_);
    // Pictures are ignored from here until another description opens a new encoder.
    state_.reset();
}

void AVVideoEncoder::on_http(const boost::shared_ptr<utility::http::Server>& server) {
    if (codec::control_command(*server) != "params") {
        Filter::on_http(server);
        return;
    }
    boost::property_tree::ptree answer;
    {
        // Held while values are copied into the tree; building the JSON text and responding happen
        // after it is released.
        std::lock_guard lock(control_mutex_);
        answer.put("codec", codec_name_);
        if (state_) {
            const AVCodecContext* context = state_->context.get();
            answer.put("width", std::to_string(context->width));
            answer.put("height", std::to_string(context->height));
            // A dot in the key makes a nested object, so 1/25 appears as "num" and "den" under
            // "time_base".
            answer.put("time_base.num", std::to_string(context->time_base.num));
            answer.put("time_base.den", std::to_string(context->time_base.den));
            answer.put("sample_aspect_ratio.num", std::to_string(context->sample_aspect_ratio.num));
            answer.put("sample_aspect_ratio.den", std::to_string(context->sample_aspect_ratio.den));
            answer.put("pix_fmt", std::to_string(context->pix_fmt));
        }
        // Added last, so an option with the same key as a field above replaces its value in the
        // answer.
        for (const auto& [key, value] : options_.values()) answer.put(key, value);
    }
    std::ostringstream json;
    boost::property_tree::write_json(json, answer, true);
    codec::respond_ok(*server, json.str(), "application/json");
}

}  // namespace zq::vornik::lumora
