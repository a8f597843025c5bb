/*
 * Turns an FFmpeg stream into the stream info message that fits its media type. describe_stream
 * copies the codec parameters into a decoder context, opens the decoder so that it can fill in
 * what the parameters lack, asks the caller for a name and then builds the video, audio, data or
 * subtitle object. The helpers before it convert FFmpeg's dictionaries, byte buffers and channel
 * layouts into plain values. An error while setting up the context sets `failed`; the other early
 * returns leave just an empty description, so the caller can tell the two apart.
 */
#include "source/stream_description.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "messages/stream_info_impl.h"
#include "support/channel_layout.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_utils.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avdemuxer");

namespace {

// A null result makes describe_stream give up on the stream before a decoder is opened for it.
const char* type_letter(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return "v";
        case AVMEDIA_TYPE_AUDIO: return "a";
        case AVMEDIA_TYPE_DATA: return "d";
        case AVMEDIA_TYPE_SUBTITLE: return "s";
        default: return nullptr;
    }
}

// The empty key with AV_DICT_IGNORE_SUFFIX matches any entry, and passing the last entry back in
// moves on to the next. A repeated key keeps its last value.
command::StringMap metadata_map(const AVDictionary* metadata) {
    command::StringMap out;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) out[entry->key] = entry->value;
    return out;
}

std::string bytes_of(const std::uint8_t* data, int size) {
    if (data == nullptr || size <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The native order describes all its channels by the mask. For other orders the mask is chosen
// from the channel count, so two channels of unspecified order give stereo.
std::uint64_t layout_mask(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) return layout.u.mask;
    return default_channel_layout(layout.nb_channels);
}

}  // namespace

StreamDescription describe_stream(const AVStream& stream, const command::ChannelPtr& channel,
                                  const std::function<std::string(const char* type_letter)>& make_name) {
    StreamDescription result;
    const AVCodecParameters& parameters = *stream.codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
    // The decoder may be null here, which avcodec_alloc_context3 accepts; the check for it waits
    // until SCTE-35 has been told apart.
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) {
        ULOG_ERROR(log_group) << "avcodec_alloc_context3 " << ffmpeg::ffmpeg_error_string(AVERROR(ENOMEM));
        result.failed = true;
        return result;
    }
    if (const int ret = avcodec_parameters_to_context(context.get(), &parameters); ret < 0) {
        ULOG_ERROR(log_group) << "avcodec_parameters_to_context " << ffmpeg::ffmpeg_error_string(ret);
        result.failed = true;
        return result;
    }
    const char* letter = type_letter(parameters.codec_type);
    if (letter == nullptr) {
        ULOG_INFO(log_group) << "non audio/video/subtitle codec " << parameters.codec_id << " found";
        return result;
    }
    // Decoders of AAC deliver planar float, but what travels is the
    // compressed stream, whose consumers expect the interleaved 16-bit form.
    const AVSampleFormat sample_format =
        parameters.codec_id == AV_CODEC_ID_AAC ? AV_SAMPLE_FMT_S16 : context->sample_fmt;

    std::string codec_name;
    // SCTE-35 is described without opening a decoder, so a null decoder does not matter for it.
    if (parameters.codec_id == AV_CODEC_ID_SCTE_35) {
        codec_name = "scte_35";
    } else {
        if (decoder == nullptr) {
            ULOG_ERROR(log_group) << "cannot find decoder for " << parameters.codec_id;
            return result;
        }
        if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
            ULOG_ERROR(log_group) << "avcodec_open2(" << decoder->name << ") error";
            return result;
        }
        codec_name = decoder->name;
    }
    ULOG_INFO(log_group) << "codec=" << codec_name << " id=" << parameters.codec_id;
    if (codec_name == "libfaac") codec_name = "aac";

    // Naming also counts the stream, so it waits until the decoder is settled: a stream dropped
    // above uses up no number, while a video stream refused below already has one.
    const std::string name = make_name(letter);
    // Bytes per second: 128000 bit/s becomes 16000.
    const auto bitrate = static_cast<std::uint32_t>(context->bit_rate / 8);
    const boost::rational<int> time_base(stream.time_base.num, stream.time_base.den);
    // Copied because the context and its buffers are freed on return.
    std::string extradata = bytes_of(context->extradata, context->extradata_size);

    switch (parameters.codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            if (context->width == 0 || context->height == 0) {
                ULOG_ERROR(log_group) << "null width or height";
                return result;
            }
            // FFmpeg reports an unknown rate as 0/1, which is the value tested next.
            const AVRational rate = av_guess_frame_rate(nullptr, const_cast<AVStream*>(&stream), nullptr);
            if (rate.num == 0 && rate.den == 1) {
                ULOG_ERROR(log_group) << "can't guess frame rate";
                return result;
            }
            // An unknown aspect arrives as 0/1 and is replaced by 1, meaning square pixels.
            boost::rational<int> aspect(context->sample_aspect_ratio.num, context->sample_aspect_ratio.den);
            if (aspect.numerator() == 0) aspect = 1;
            result.description = new command::VideoStreamInfoImpl(
                channel, name, codec_name, bitrate, time_base, std::move(extradata), context->width,
                context->height, boost::rational<int>(rate.num, rate.den), aspect, context->pix_fmt,
                metadata_map(stream.metadata), &parameters);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            result.description = new command::AudioStreamInfoImpl(
                channel, name, codec_name, bitrate, time_base, std::move(extradata), context->sample_rate,
                layout_mask(context->ch_layout), sample_format, metadata_map(stream.metadata), &parameters);
            break;
        case AVMEDIA_TYPE_DATA:
            result.description = new command::DataStreamInfoImpl(channel, name, codec_name, bitrate, time_base,
                                                                 std::move(extradata), {}, {}, &parameters);
            result.is_data = true;
            break;
        // type_letter has already turned away media types other than the four handled here, so
        // what is left is a subtitle.
        default:  // subtitle
            result.description = new command::SubtitleStreamInfoImpl(
                channel, name, codec_name, bitrate, time_base, std::move(extradata), parameters.width,
                parameters.height, bytes_of(context->subtitle_header, context->subtitle_header_size),
                metadata_map(stream.metadata), &parameters);
            break;
    }
    return result;
}

}  // namespace zq::vornik::lumora
