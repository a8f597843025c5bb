/*
 * Turns raw audio packets into encoded ones on a description, packet, end cycle. A description of
 * the selected name opens an encoder with its filter graph and is answered with a description of
 * the encoded stream; packets then pass through the graph source, the graph sink and the codec. An
 * end or a new description flushes these stages in that same order before the state is dropped or
 * replaced. A packet that arrives after an end reopens the encoder under the description already
 * published. The control mutex covers the input description and the options, which the parameter
 * request reads as well.
 */
#include "codec/av_audio_encoder.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "codec/av_media_pkt.h"
#include "codec/codec_support.h"
#include "codec/control_request.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "utility/http/server.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avaencoder");

namespace {

struct FilterGraphFree {
    // avfilter_graph_free takes the address of the pointer so that it can null it; here it nulls
    // the by-value parameter, which is enough because the unique_ptr forgets its own copy.
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;

// boost::rational keeps its value reduced with a positive denominator, so the result meets what
// FFmpeg's rescaling expects of a time base.
AVRational rational_of(const boost::rational<int>& value) {
    return {value.numerator(), value.denominator()};
}

// A failed graph step: logged with FFmpeg's text where there is one, then
// raised, which ends the process through the worker.
[[noreturn]] void graph_failure(const char* log_text, const char* error_text, int code = 0) {
    if (code < 0)
        ULOG_WARNING(log_group) << log_text << ffmpeg::ffmpeg_error_string(code);
    else
        ULOG_WARNING(log_group) << log_text;
    throw std::runtime_error(error_text);
}

}  // namespace

// Everything that lives from one opening to the next flush. An encoder that has been flushed takes
// no more frames, so the whole state is replaced rather than reused.
struct AVAudioEncoder::EncoderState {
    codec::CodecContextPtr codec_context;
    codec::FramePtr input_frame;
    codec::FramePtr output_frame;
    // Both filter contexts belong to the graph and are freed with it, so they are plain pointers
    // and must not be used once the graph is gone.
    AVFilterContext* sink = nullptr;
    AVFilterContext* source = nullptr;
    FilterGraphPtr graph;
};

namespace {

// Needs a codec context that is already open, because the frame size read at the end is filled in
// by avcodec_open2. A failing step throws, and the half-built graph is freed with the state that
// owns it.
void build_graph(AVAudioEncoder::EncoderState& state, const command::AudioStreamInfo& info) {
    state.graph.reset(avfilter_graph_alloc());
    if (!state.graph) graph_failure("Can't allocate filter graph", "Cannot allocate filter graph");
    const AVFilter* abuffer = avfilter_get_by_name("abuffer");
    if (!abuffer) graph_failure("Can't find abuffer filter", "Can't find abuffer filter");
    char arguments[512];
    const boost::rational<int> time_base = info.time_base();
    // The source is told the exact form of the input, since nothing converts it later. Stereo
    // planar float at 44100 Hz gives
    // "time_base=1/44100:sample_rate=44100:sample_fmt=fltp:channel_layout=0x3". The format name
    // must not be null here, which open_encoder checks beforehand.
    std::snprintf(arguments, sizeof arguments,
                  "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%lx",
                  time_base.numerator(), time_base.denominator(), info.freq(),
                  av_get_sample_fmt_name(info.sample_fmt()),
                  static_cast<unsigned long>(info.layout()));
    int result = avfilter_graph_create_filter(&state.source, abuffer, "in", arguments, nullptr,
                                              state.graph.get());
    if (result < 0)
        graph_failure("Can't create audio buffer source: ", "Can't create audio buffer source",
                      result);
    const AVFilter* abuffersink = avfilter_get_by_name("abuffersink");
    if (!abuffersink)
        graph_failure("Can't find abuffersink filtersink", "Can't find abuffersink filtersink");
    result = avfilter_graph_create_filter(&state.sink, abuffersink, "out", nullptr, nullptr,
                                          state.graph.get());
    if (result < 0)
        graph_failure("Can't create audio buffer sink: ", "Can't create audio buffer sink", result);
    result = avfilter_link(state.source, 0, state.sink, 0);
    if (result < 0)
        graph_failure("Can't connect input to output: ", "Can't connect input to output", result);
    // Configuring checks the links and settles the formats, so it has to come after both filters
    // exist and are connected.
    result = avfilter_graph_config(state.graph.get(), nullptr);
    if (result < 0)
        graph_failure("Error configuring the filter graph: ", "Error configuring the filter graph",
                      result);
    // An encoder with a fixed frame size rejects frames of other lengths, so the sink is made to
    // regroup the samples. With a frame size of 1024, packets of 480 samples yield a first frame
    // after the third packet (1440 samples) and leave 416 waiting. Encoders that take variable
    // sizes get frames as they come.
    const AVCodecContext* context = state.codec_context.get();
    if (!(context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        context->frame_size > 0)
        av_buffersink_set_frame_size(state.sink, static_cast<unsigned>(context->frame_size));
}

}  // namespace

// The codec name is not looked up here; an unknown name shows only when open_encoder runs.
AVAudioEncoder::AVAudioEncoder(std::string codec) : codec_name_(std::move(codec)) {
    ffmpeg::ffmpeg_init();
}

AVAudioEncoder::~AVAudioEncoder() {
    // Has to run in the destructor body, while the state and the mutex still exist; members are
    // destroyed only after the body ends.
    stop_worker();
}

void AVAudioEncoder::set_option(const std::string& key, const std::string& value) {
    std::lock_guard lock(control_mutex_);
    options_.set(key, value);
}

// Returns a complete state or throws; a partly built one is freed by its smart pointers. The order
// is fixed: check the input form, fill the context, open the codec, then build the graph from the
// opened context.
std::unique_ptr<AVAudioEncoder::EncoderState> AVAudioEncoder::open_encoder(
    const command::AudioStreamInfo& info) const {
    auto state = std::make_unique<EncoderState>();
    state->input_frame.reset(av_frame_alloc());
    state->output_frame.reset(av_frame_alloc());
    if (!state->input_frame || !state->output_frame) throw std::bad_alloc();
    ULOG_INFO(log_group) << "Audio encoder codec name: " << codec_name_;
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec_name_.c_str());
    if (!encoder) throw std::runtime_error("Cannot find encoder: " + codec_name_);
    // Without these the graph's arguments and the sample width mean nothing.
    if (!av_get_sample_fmt_name(info.sample_fmt()))
        throw std::runtime_error("Unknown sample format in the " + info.name() + " stream");
    if (info.channel_count() <= 0)
        throw std::runtime_error("No channel layout in the " + info.name() + " stream");

    state->codec_context.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* context = state->codec_context.get();
    if (!context) throw std::bad_alloc();
    // Asks the encoder to put its headers into extradata instead of the packets; the published
    // description carries them from there.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // One tick is one sample, so timestamps handed to the encoder count samples. The published
    // description uses the same 1/freq base.
    context->time_base = AVRational{1, info.freq()};
    context->sample_fmt = info.sample_fmt();
    if (av_channel_layout_from_mask(&context->ch_layout, info.layout()) < 0)
        throw std::runtime_error("No channel layout in the " + info.name() + " stream");
    context->sample_rate = info.freq();
    AVRational reduced = context->time_base;
    av_reduce(&reduced.num, &reduced.den, reduced.num, reduced.den, INT32_MAX);
    ULOG_VERBOSE(log_group) << "out time base: " << reduced.num << "/" << reduced.den;

    codec::DictionaryPtr dictionary;
    {
        // Options are copied under the lock and the slow opening happens after it is released, so
        // a control request does not wait for the codec.
        std::lock_guard lock(control_mutex_);
        for (const std::string& key : options_.keys())
            codec::dictionary_set(dictionary, key, options_.value(key));
    }
    codec::dictionary_set(dictionary, "threads", "auto");
    // avcodec_open2 frees the dictionary it is given and puts one with the unused entries in its
    // place. Ownership is therefore given up before the call and taken back right after it, ahead
    // of the error check, so the leftovers are freed on failure too.
    AVDictionary* raw = dictionary.release();
    const int result = avcodec_open2(context, encoder, &raw);
    dictionary.reset(raw);
    if (result < 0)
        throw std::runtime_error("Can't init encoder: " + codec_name_ + " (" +
                                 ffmpeg::ffmpeg_error_string(result) + ")");
    codec::log_unused_options(dictionary.get(), log_group);
    ULOG_VERBOSE(log_group) << ": extradata size " << context->extradata_size;
    build_graph(*state, info);
    return state;
}

// A stream matches by identity or else by name, so packets may refer to another description object
// of the same name. Until a description has been taken there is no input, and a packet's stream is
// refused.
bool AVAudioEncoder::accepts(const command::StreamInfo* stream) const {
    if (stream == static_cast<const command::StreamInfo*>(input_.get())) return true;
    return input_ && input_->name() == stream->name();
}

void AVAudioEncoder::handler(const command::AudioStreamInfo* info) {
    ULOG_NOTICE(log_group) << name() << ": AudioStreamInfo " << *info;
    if (output_name.empty()) output_name = name();
    // A description of another name leaves the running encoder and its input untouched.
    if (!input_name.empty() && input_name != info->name()) return;
    ULOG_INFO(log_group) << "New AudioStreamInfo in " << name() << ", reset CodecContext";
    {
        std::lock_guard lock(control_mutex_);
        input_ = info;
    }
    // The old encoder is emptied while output_ still points to the old description, so its last
    // packets go out under that one and ahead of the new announcement.
    flush();
    state_ = open_encoder(*info);
    ULOG_INFO(log_group) << name() << ": AVCodecContext created";

    const AVCodecContext* context = state_->codec_context.get();
    codec::CodecParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters || avcodec_parameters_from_context(parameters.get(), context) < 0)
        throw std::bad_alloc();
    command::StringMap metadata = info->metadata();
    if (!language.empty()) metadata["language"] = language;
    // The bit rate is converted from bits to bytes per second: 128000 becomes 16000. Rate, layout
    // and sample format are those of the input, as nothing is resampled.
    output_ = new command::AudioStreamInfoImpl(
        info->channel(), output_name, codec_name_,
        static_cast<std::uint32_t>(context->bit_rate / 8), {1, info->freq()},
        std::string(reinterpret_cast<const char*>(context->extradata),
                    static_cast<std::size_t>(context->extradata_size)),
        info->freq(), info->layout(), info->sample_fmt(), std::move(metadata), parameters.get());
    // The channel goes first so that receivers know it before the stream description that refers
    // to it.
    send(MessagePtr(output_->channel()));
    send(MessagePtr(output_));
}

void AVAudioEncoder::handler(const command::MediaPacket* packet) {
    ULOG_DEBUG(log_group) << "handler: rc=" << packet->ref_count() << " " << *packet;
    const command::StreamInfoPtr stream = packet->stream();
    if (!dynamic_cast<const command::AudioStreamInfo*>(stream.get())) return;
    if (!accepts(stream.get())) return;
    // The state is empty after an end of stream. The encoder is reopened from the packet's own
    // description and nothing is announced, so the packets continue under the existing output_.
    if (!state_) {
        if (output_name.empty()) output_name = name();
        state_ = open_encoder(dynamic_cast<const command::AudioStreamInfo&>(*stream));
    }
    push_samples(*packet);
    drain_sink();
}

// Flushing first puts the last packets ahead of the end message. A repeated end finds no state,
// flushes nothing and is still passed on.
void AVAudioEncoder::handler(const command::EndOfStream* end) {
    const command::StreamInfoPtr stream = end->stream();
    if (!accepts(stream.get())) return;
    flush();
    // An end before anything was published has no stream to name.
    if (output_) send(MessagePtr(new command::EndOfStream(output_)));
    state_.reset();
}

// Wraps the packet's bytes in the reusable input frame and hands it to the graph source;
// drain_sink then collects what the graph has ready.
void AVAudioEncoder::push_samples(const command::MediaPacket& packet) {
    const command::StreamInfoPtr stream = packet.stream();
    const auto& info = dynamic_cast<const command::AudioStreamInfo&>(*stream);
    const command::Bytes bytes = packet.data();
    const int channels = info.channel_count();
    // Bytes of one sample across all channels: stereo float has 4 * 2 = 8, so 3840 bytes are 480
    // samples, while 1001 bytes leave a remainder of 1 and are refused.
    const int width = info.bytes_per_sample() * channels;
    // A width of 0 (unknown format, no layout) would divide by zero; a size
    // off the sample grid would make the graph read past the packet.
    if (width <= 0 || bytes.size() % static_cast<std::size_t>(width) != 0)
        throw std::runtime_error("Wrong raw audioframe size - " + std::to_string(bytes.size()) +
                                 " in the " + info.name() + " stream");
    AVFrame* frame = state_->input_frame.get();
    frame->nb_samples = static_cast<int>(bytes.size() / static_cast<std::size_t>(width));
    frame->format = info.sample_fmt();
    frame->sample_rate = info.freq();
    av_channel_layout_uninit(&frame->ch_layout);
    av_channel_layout_from_mask(&frame->ch_layout, info.layout());
    frame->pts = packet.dts();
    // A frame has room for AV_NUM_DATA_POINTERS (8) plane pointers. Planar audio needs one per
    // channel, so 10 channels need an array of their own; packed audio uses a single plane at any
    // channel count.
    const bool many_planes =
        av_sample_fmt_is_planar(info.sample_fmt()) && channels > AV_NUM_DATA_POINTERS;
    if (many_planes) {
        // Freed by av_frame_unref below, as FFmpeg does with its own.
        frame->extended_data =
            static_cast<std::uint8_t**>(av_calloc(channels, sizeof(std::uint8_t*)));
        if (!frame->extended_data) throw std::bad_alloc();
    } else {
        frame->extended_data = frame->data;
    }
    // Only pointers into the packet are set, with alignment 1 because the planes follow each other
    // without padding. The frame holds no buffer reference, so the graph source copies the samples
    // and the packet need not outlive the call.
    int result = av_samples_fill_arrays(frame->extended_data, &frame->linesize[0],
                                        const_cast<std::uint8_t*>(bytes.data()), channels,
                                        frame->nb_samples, info.sample_fmt(), 1);
    // With a separate array the call above filled only that one; FFmpeg expects data to repeat its
    // first entries.
    if (many_planes)
        for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane)
            frame->data[plane] = frame->extended_data[plane];
    // A failure here or in the source loses this packet's samples but does not stop the encoder.
    if (result < 0) {
        ULOG_INFO(log_group) << "Can't fill arrays: " << ffmpeg::ffmpeg_error_string(result);
    } else if ((result = av_buffersrc_add_frame(state_->source, frame)) < 0) {
        ULOG_INFO(log_group) << "Can't add frame to filtergraph: "
                             << ffmpeg::ffmpeg_error_string(result);
    }
    av_frame_unref(frame);
}

// Takes frames until the sink has none ready, which is normal when fewer samples than one frame
// are waiting. One large packet can give several frames, a small one none.
void AVAudioEncoder::drain_sink() {
    AVFrame* frame = state_->output_frame.get();
    while (av_buffersink_get_frame(state_->sink, frame) >= 0) {
        encode(false);
        av_frame_unref(frame);
    }
}

// Sends one frame, or with end set the null frame that puts the encoder into draining, then
// forwards the packets that are ready.
void AVAudioEncoder::encode(bool end) {
    AVCodecContext* context = state_->codec_context.get();
    int result;
    if (!end) {
        AVFrame* frame = state_->output_frame.get();
        // The sink's timestamps are in the input's time base and the encoder counts in 1/freq.
        // With an input base of 1/1000 and 44100 Hz, 20 becomes 882.
        frame->pts = av_rescale_q(frame->pts, rational_of(input_->time_base()),
                                  rational_of(output_->time_base()));
        result = avcodec_send_frame(context, frame);
    } else {
        result = avcodec_send_frame(context, nullptr);
    }
    if (result < 0) {
        ULOG_ERROR(log_group) << "Error sending a frame for encoding ("
                              << ffmpeg::ffmpeg_error_string(result) << ")";
        codec::fatal_exit(2);
    }
    // One frame may yield no packet or several, because encoders hold samples back. EAGAIN means
    // more input is needed, EOF that draining is complete.
    while (true) {
        // Each round needs a new packet, since the previous one has been sent on; the last one
        // stays empty and is dropped on return.
        AVMediaPktPtr packet(new AVMediaPkt);
        packet->stream_info = output_;
        result = avcodec_receive_packet(context, packet->packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            ULOG_WARNING(log_group)
                << "Error encoding audio frame (" << ffmpeg::ffmpeg_error_string(result) << ")";
            return;
        }
        send(MessagePtr(packet));
    }
}

// Ends the source first so that the sink releases a final, possibly short frame, and drains the
// encoder after that; the other way round the encoder would refuse that frame. Callers must
// replace or drop the state afterwards.
void AVAudioEncoder::flush() {
    if (!state_) return;
    if (const int result = av_buffersrc_add_frame(state_->source, nullptr); result < 0)
        ULOG_INFO(log_group) << "Can't flush filtergraph: " << ffmpeg::ffmpeg_error_string(result);
    drain_sink();
    encode(true);
}

void AVAudioEncoder::on_http(const boost::shared_ptr<utility::http::Server>& server) {
    if (codec::control_command(*server) != "params") {
        Filter::on_http(server);
        return;
    }
    boost::property_tree::ptree answer;
    {
        std::lock_guard lock(control_mutex_);
        answer.put("codec", codec_name_);
        if (input_) {
            answer.put("sample_fmt", std::to_string(input_->sample_fmt()));
            answer.put("sample_rate", std::to_string(input_->freq()));
            answer.put("channel_layout", std::to_string(input_->layout()));
            answer.put("channels", std::to_string(input_->channel_count()));
        }
        // Options come last and share the tree with the fields above, so one of the same name
        // replaces the field. A dot in a key makes a nested object: "x.y" appears as "y" inside
        // "x".
        for (const auto& [key, value] : options_.values()) answer.put(key, value);
    }
    std::ostringstream json;
    boost::property_tree::write_json(json, answer, true);
    codec::respond_ok(*server, json.str(), "application/json");
}

}  // namespace zq::vornik::lumora
