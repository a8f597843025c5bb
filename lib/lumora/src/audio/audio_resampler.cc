/*
 * Turns raw audio into a stream of one fixed format with libswresample. The first audio
 * description creates and sends the output description, and each description builds a converter
 * from the current input to that output. A packet is then converted, wrapped in a new packet of
 * the output stream and sent, preceded by a time sync if it has a timestamp. The options that
 * shape the output must be set before the first description, while in_sample_rate is read again at
 * each rebuild. The handlers share input_, output_ and swr_ and take no lock.
 */
#include "audio/audio_resampler.h"

#include <sys/time.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "messages/media_packet_impl.h"
#include "support/channel_layout.h"
#include "support/ffmpeg_init.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("audioresampler");

namespace {

// FFmpeg returns null for a format it does not know, and a null char pointer must not be streamed
// into the log.
const char* sample_format_name(AVSampleFormat format) {
    const char* name = av_get_sample_fmt_name(format);
    return name ? name : "none";
}

// Microseconds since the Unix epoch. The seconds are widened before the multiplication, so the
// product cannot overflow a 32-bit time_t.
std::int64_t wall_clock_us() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// Null means the message belongs to a stream that is not audio. The pointer owns nothing and is
// valid only while the message keeps its stream.
const command::AudioStreamInfo* audio_stream_of(const command::FromStream& message) {
    return dynamic_cast<const command::AudioStreamInfo*>(message.stream().get());
}

// Output planes of one conversion, freed on every path.
struct SamplePlanes {
    std::vector<std::uint8_t*> planes;
    ~SamplePlanes() {
        // av_samples_alloc puts all planes into one block that starts at planes[0], so this single
        // call frees every channel.
        if (!planes.empty()) av_freep(&planes[0]);
    }
};

}  // namespace

AudioResampler::AudioResampler() {
    // A static local is initialised once for all resamplers, even when several threads construct
    // them at the same time.
    static const bool initialised = (ffmpeg::ffmpeg_init(), true);
    (void)initialised;
}

// The worker has to end here: once the base destructor runs, the members and handlers of this
// class are gone.
AudioResampler::~AudioResampler() { stop_worker(); }

void AudioResampler::set_option(const std::string& key, const std::string& value) {
    options_[key] = value;
}

const std::string* AudioResampler::option(const std::string& key) const {
    const auto found = options_.find(key);
    return found == options_.end() ? nullptr : &found->second;
}

// "layout" wins over "nc", and without either the output is stereo. Text that is not a number
// makes std::stoi throw. After any exception output_ is still null, so the next description tries
// again.
void AudioResampler::make_output(const command::AudioStreamInfo* first) {
    std::uint64_t layout = 3;
    int channels = 2;
    if (const std::string* name = option("layout")) {
        layout = channel_layout_from_name(name->c_str());
        channels = channel_layout_channels(layout);
    } else if (const std::string* count = option("nc")) {
        channels = std::stoi(*count);
        layout = default_channel_layout(channels);
    }
    const std::string* rate_text = option("samplerate");
    const int rate = rate_text ? std::stoi(*rate_text) : 44100;
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
    if (const std::string* format_name = option("sampleformat")) {
        format = av_get_sample_fmt(format_name->c_str());
        if (format == AV_SAMPLE_FMT_NONE) {
            ULOG_INFO(log_group) << "Can't find sample format " << *format_name;
            throw std::runtime_error("No such sample format: " + *format_name);
        }
    }
    // Bytes per second: the defaults give 2 * 44100 * 2 = 176400.
    const auto bitrate = static_cast<std::uint32_t>(channels * rate * av_get_bytes_per_sample(format));
    // The time base is taken over from the input because packets keep their dts unchanged; one
    // based on the new rate would shift them in time.
    output_ = new command::AudioStreamInfoImpl(first->channel(), name(), "", bitrate,
                                               first->time_base(), "", rate, layout, format,
                                               first->metadata());
    send(output_);
}

// Needs input_ and output_ to be set.
void AudioResampler::rebuild_converter() {
    const std::string* in_rate_text = option("in_sample_rate");
    const int in_rate = in_rate_text ? std::stoi(*in_rate_text) : input_->freq();

    AVChannelLayout out_layout{};
    AVChannelLayout in_layout{};
    av_channel_layout_from_mask(&out_layout, output_->layout());
    av_channel_layout_from_mask(&in_layout, input_->layout());
    SwrContext* converter = nullptr;
    const int made = swr_alloc_set_opts2(&converter, &out_layout, output_->sample_fmt(),
                                         output_->freq(), &in_layout, input_->sample_fmt(),
                                         in_rate, 0, nullptr);
    // The converter has made its own copies of the layouts, so these can go whether or not it was
    // created.
    av_channel_layout_uninit(&out_layout);
    av_channel_layout_uninit(&in_layout);
    // Replaces the previous converter, along with any samples it still held back.
    swr_.reset(made < 0 ? nullptr : converter);
    if (swr_) {
        swr_init(swr_.get());
    } else {
        // Without a converter the packets of this input are dropped (with
        // a warning each) until a description that can be converted comes.
        ULOG_ERROR(log_group) << name() << ": no converter for input layout "
                              << channel_layout_name(input_->layout()) << " to "
                              << channel_layout_name(output_->layout());
    }

    ULOG_INFO(log_group) << "In: sample rate = " << input_->freq()
                         << ", sample format = " << sample_format_name(input_->sample_fmt())
                         << ", channel layout = " << channel_layout_name(input_->layout());
    ULOG_INFO(log_group) << "Out: sample rate = " << output_->freq()
                         << ", sample format = " << sample_format_name(output_->sample_fmt())
                         << ", channel layout = " << channel_layout_name(output_->layout());
}

void AudioResampler::handler(const command::AudioStreamInfo* info) {
    // The order matters: make_output() fixes the output once, and rebuild_converter() reads both
    // input_ and output_.
    input_ = info;
    if (!output_) make_output(info);
    rebuild_converter();
}

// Reads input_, so an audio description must have come first; the packet handler ensures this by
// returning early without a converter.
void AudioResampler::send_time_sync(const command::MediaPacket* packet) {
    if (packet->dts() == AV_NOPTS_VALUE) return;
    const std::int64_t now = wall_clock_us();
    ULOG_DEBUG(log_group) << "Sync current ts/pts values: " << now << ", " << packet->dts();
    send(MessagePtr(new command::TimeSync(input_->channel(), now, packet->dts(),
                                          packet->stream()->time_base())));
}

void AudioResampler::handler(const command::MediaPacket* packet) {
    const command::AudioStreamInfo* stream = audio_stream_of(*packet);
    if (!stream) {
        // The reference count lives in the message itself, so wrapping the raw pointer again
        // passes on the same object without a copy.
        send(MessagePtr(packet));
        return;
    }
    if (!swr_ || !output_) {
        ULOG_WARNING(log_group) << name() << ": audio packet without a converter dropped: "
                                << *packet;
        return;
    }

    const int in_channels = stream->channel_count();
    const AVSampleFormat in_format = stream->sample_fmt();
    const int in_rate = stream->freq();
    const int frame_bytes = in_channels * av_get_bytes_per_sample(in_format);
    const command::Bytes bytes = packet->data();
    // FFmpeg reports 0 bytes for an unknown sample format; the check keeps the division below from
    // dividing by zero.
    if (frame_bytes <= 0 || in_rate <= 0) {
        ULOG_WARNING(log_group) << name() << ": audio packet of a stream without samples dropped: "
                                << *packet;
        return;
    }
    // Samples per channel: 3840 bytes of S16 stereo are 3840 / 4 = 960. An incomplete frame at the
    // end is not counted.
    const int in_samples = static_cast<int>(bytes.size() / frame_bytes);
    // No samples in means nothing to send; a null input would flush.
    if (in_samples == 0) return;

    std::vector<std::uint8_t*> in_planes(std::max(in_channels, 1));
    // Only sets pointers into the packet's data, nothing is copied. Alignment 1 means planes
    // without padding between them.
    if (av_samples_fill_arrays(in_planes.data(), nullptr, bytes.data(), in_channels, in_samples,
                               in_format, 1) < 0)
        throw std::runtime_error("av_samples_fill_arrays: Could not fill arrays");

    const int out_rate = output_->freq();
    const int out_channels = output_->channel_count();
    const AVSampleFormat out_format = output_->sample_fmt();
    // Room is needed for the new samples and for those the converter still holds. For 960 samples
    // from 48000 to 44100 Hz the first value is 882; with 16 held back the second is 976 * 44100 /
    // 48000, rounded up to 897.
    const auto least = av_rescale_rnd(in_samples, out_rate, in_rate, AV_ROUND_UP);
    const auto with_delay =
        av_rescale_rnd(swr_get_delay(swr_.get(), in_rate) + in_samples, out_rate, in_rate, AV_ROUND_UP);
    const int capacity = static_cast<int>(std::max(least, with_delay));
    if (capacity <= 0 || out_channels <= 0) return;

    SamplePlanes out;
    out.planes.resize(out_channels);
    if (av_samples_alloc(out.planes.data(), nullptr, out_channels, capacity, out_format, 1) < 0) {
        // The allocation failed, so the destructor must find nothing to free.
        out.planes.clear();
        throw std::bad_alloc();
    }
    const int converted = swr_convert(swr_.get(), out.planes.data(), static_cast<int>(with_delay),
                                      const_cast<const std::uint8_t**>(in_planes.data()), in_samples);
    if (converted < 0) throw std::runtime_error("swr_convert: Error while converting");
    // The converter may keep everything it was given (a rate change needs
    // look-ahead); an empty packet would mean nothing to a consumer.
    if (converted == 0) return;

    // Sized by what was really converted, not by the capacity: 882 samples of S16 stereo take 882
    // * 2 * 2 = 3528 bytes.
    const int size = av_samples_get_buffer_size(nullptr, out_channels, converted, out_format, 1);
    boost::intrusive_ptr<command::MediaPacketImpl> result(
        new command::MediaPacketImpl(output_, size, packet->dts(), true, 0));
    // With a single channel, planar and interleaved data are the same, so one copy is enough.
    if (!av_sample_fmt_is_planar(out_format) || out_channels == 1) {
        std::copy_n(out.planes[0], size, result->mutable_data());
    } else {
        // Planes follow each other without a gap: 1000 stereo samples of fltp are 8000 bytes, and
        // the right channel starts at byte 4000.
        const int plane_bytes = size / out_channels;
        for (int channel = 0; channel < out_channels; ++channel)
            std::copy_n(out.planes[channel], plane_bytes, result->mutable_data() + channel * plane_bytes);
    }
    // Sent only now that there is a result, so an input that yields no packet leaves no stray time
    // sync.
    send_time_sync(packet);
    send(result);
}

void AudioResampler::handler(const command::EndOfStream* end) {
    ULOG_NOTICE(log_group) << "handler: " << *end;
    if (!audio_stream_of(*end)) {
        send(MessagePtr(end));
        return;
    }
    // Streams are compared by identity, not by content. The end is issued anew for output_, the
    // stream that consumers know; the end of any other audio stream is dropped.
    if (input_ && end->stream().get() == input_.get() && output_)
        send(MessagePtr(new command::EndOfStream(output_)));
}

void AudioResampler::default_handler(const MessageBase* message) {
    const auto* stream = dynamic_cast<const command::StreamInfo*>(message);
    // Audio descriptions are held back, since output_ stands in for them downstream.
    if (stream && !dynamic_cast<const command::AudioStreamInfo*>(stream)) send(MessagePtr(message));
}

}  // namespace zq::vornik::lumora
