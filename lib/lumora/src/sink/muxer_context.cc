/*
 * Builds an FFmpeg output in one constructor call: it allocates the format context, adds the
 * listed streams that have descriptions, opens the byte stream and writes the header. A
 * constructed object is therefore ready for packets, and any failed step throws while
 * format_context_ already owns what must be released. The format context owns the AVStream
 * objects; streams_ only maps names to them. Destruction closes the output without a trailer, so
 * write_trailer has to be called first when a complete file is wanted.
 */
#include "sink/muxer_context.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/ffmpeg_error.h"
#include "support/ffmpeg_utils.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avmuxer");

namespace {

// 1 / rate as a normalised rational; a zero rate throws boost::bad_rational.
AVRational inverse(boost::rational<int> rate) {
    // For example 25/1 becomes 1/25, and 30000/1001 becomes 1001/30000.
    const boost::rational<int> inverted = 1 / rate;
    return AVRational{inverted.numerator(), inverted.denominator()};
}

AVRational to_av(boost::rational<int> value) { return AVRational{value.numerator(), value.denominator()}; }

// Supplies what a codec needs to open when the description carries no ready codec parameters.
// Video ticks once per frame and audio once per sample; other kinds keep the time base of their
// description.
void fill_codec_context(AVCodecContext& context, const command::StreamInfo& description) {
    // Passing through 32 unsigned bits keeps large rates positive: 300000000 * 8 is 2400000000,
    // which a signed 32-bit value could not hold.
    const auto bit_rate = static_cast<std::int64_t>(static_cast<std::uint32_t>(description.bitrate() * 8u));
    if (const auto* video = dynamic_cast<const command::VideoStreamInfo*>(&description)) {
        context.bit_rate = bit_rate;
        context.time_base = inverse(video->fps());
        context.width = video->width();
        context.height = video->height();
        context.pix_fmt = video->pix_fmt();
    } else if (const auto* audio = dynamic_cast<const command::AudioStreamInfo*>(&description)) {
        context.bit_rate = bit_rate;
        context.time_base = AVRational{1, audio->freq()};
        context.sample_rate = audio->freq();
        context.sample_fmt = audio->sample_fmt();
        av_channel_layout_uninit(&context.ch_layout);
        // A zero mask means no layout is given, so FFmpeg's default for the channel count is used,
        // such as stereo for 2.
        if (audio->layout() != 0) {
            av_channel_layout_from_mask(&context.ch_layout, audio->layout());
        } else {
            av_channel_layout_default(&context.ch_layout, audio->channel_count());
        }
    } else if (dynamic_cast<const command::SubtitleStreamInfo*>(&description)) {
        context.time_base = to_av(description.time_base());
    } else {
        context.bit_rate = bit_rate;
        context.time_base = to_av(description.time_base());
    }
}

}  // namespace

// The byte stream is closed before the context that points to it is freed. A null pb is harmless
// here, which covers a constructor that threw before or during avio_open. For AVFMT_NOFILE formats
// pb is not ours to close.
void MuxerContext::CloseOutput::operator()(AVFormatContext* context) const {
    if (context == nullptr) return;
    if (context->oformat != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}

MuxerContext::MuxerContext(const Descriptions& descriptions, const StreamList& stream_list, const std::string& url,
                           const std::string& format, const std::string& service_name,
                           const std::string& service_provider, const Options& options) {
    AVFormatContext* allocated = nullptr;
    avformat_alloc_output_context2(&allocated, nullptr, format.c_str(), url.c_str());
    format_context_.reset(allocated);
    // An unknown format name leaves the pointer null, so this is where it is reported.
    if (!format_context_ || format_context_->oformat == nullptr) throw std::runtime_error("oformat error ");

    // List order decides the stream indexes. A name without a description is skipped and takes no
    // index, and the output is still built from the rest.
    for (const auto& [name, id] : stream_list) {
        ULOG_NOTICE(log_group) << "Add stream " << name;
        const auto found = descriptions.find(name);
        if (found == descriptions.end()) {
            ULOG_INFO(log_group) << "Can't find stream " << name;
            continue;
        }
        add_stream(name, id, *found->second);
    }

    // Formats that do their own I/O (image sequences, devices, some network
    // outputs) get no byte stream: they open the URL themselves.
    if (!(format_context_->oformat->flags & AVFMT_NOFILE)) {
        // The streams are added before this point, so an unusable codec throws before an existing
        // file is opened for writing.
        const int opened = avio_open(&format_context_->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) {
            throw std::runtime_error("Cannot open avio, err='" + ffmpeg::ffmpeg_error_string(opened) + "' [" +
                                     std::to_string(opened) + "]");
        }
    }
    // Metadata goes in before the header because muxers such as MPEG-TS read the service names
    // while setting up.
    av_dict_set(&format_context_->metadata, "service_name", service_name.c_str(), 0);
    av_dict_set(&format_context_->metadata, "service_provider", service_provider.c_str(), 0);
    // FFmpeg counts this in microseconds, so it is 0.7 s.
    format_context_->max_delay = 700000;

    AVDictionary* dictionary = nullptr;
    for (const auto& [key, value] : options) av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
    const int written = avformat_write_header(format_context_.get(), &dictionary);
    // What the header writing did not consume is left in the dictionary.
    const ffmpeg::DictionaryPtr left_over(dictionary);
    if (written < 0) throw std::runtime_error("Cannot write header ");
    const AVDictionaryEntry* entry = nullptr;
    // Passing the previous entry back continues the walk. An option nobody consumed is only logged
    // and does not fail the output.
    while ((entry = av_dict_get(left_over.get(), "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        ULOG_INFO(log_group) << "Can't apply option " << entry->key << "=" << entry->value << " to muxer";
    }
    ULOG_INFO(log_group) << "MuxerContext successfully created";
}

MuxerContext::~MuxerContext() = default;

// Flushes packets still held for interleaving and finishes the file; the result is FFmpeg's code,
// negative on error. The header it depends on was written by the constructor. No packet may follow
// it.
int MuxerContext::write_trailer() { return av_write_trailer(format_context_.get()); }

// Gives nullptr for a name that was skipped during construction. The pointer is valid only as long
// as this object lives.
AVStream* MuxerContext::stream(const std::string& name) const {
    const auto found = streams_.find(name);
    return found == streams_.end() ? nullptr : found->second;
}

// Adds one output stream, either by copying the description's codec parameters or, without them,
// by opening a codec with the described values and taking the parameters from it. A description of
// an unknown kind is logged and gets no stream.
void MuxerContext::add_stream(const std::string& name, std::int32_t id, const command::StreamInfo& description) {
    const auto* video = dynamic_cast<const command::VideoStreamInfo*>(&description);
    const auto* audio = dynamic_cast<const command::AudioStreamInfo*>(&description);
    const bool subtitle = dynamic_cast<const command::SubtitleStreamInfo*>(&description) != nullptr;
    const bool data = dynamic_cast<const command::DataStreamInfo*>(&description) != nullptr;
    if (!video && !audio && !subtitle && !data) {
        ULOG_INFO(log_group) << "Unknown stream: " << description;
        return;
    }
    const std::string codec_name = description.codec();
    const AVCodec* codec = avcodec_find_decoder_by_name(codec_name.c_str());
    if (codec == nullptr) codec = avcodec_find_encoder_by_name(codec_name.c_str());
    // scte_35 may pass without a codec, but it then needs codec parameters: otherwise no stream is
    // made and the check after the loop throws.
    if (codec == nullptr && codec_name != "scte_35") throw std::runtime_error("Cannot find codec " + codec_name);

    AVStream* stream = nullptr;
    if (const AVCodecParameters* parameters = description.codec_parameters()) {
        stream = avformat_new_stream(format_context_.get(), nullptr);
        if (stream == nullptr) throw std::runtime_error("Cannot add stream " + name);
        if (avcodec_parameters_copy(stream->codecpar, parameters) < 0)
            throw std::runtime_error("Cannot copy parameters of " + name);
        // The tag belongs to the source container and may be invalid in this one; zero lets the
        // muxer choose its own.
        stream->codecpar->codec_tag = 0;
    } else if (codec != nullptr) {
        // Such formats keep codec headers once in the extradata, not in the packets, and the codec
        // must know this before it opens.
        const bool global_header = format_context_->oformat->flags & AVFMT_GLOBALHEADER;
        void* state = nullptr;
        // Tries the codec found by name first, then others with the same id, until one opens with
        // these values. Each attempt gets a new context, and the inner loop skips the codec
        // already tried.
        for (const AVCodec* candidate = codec; candidate != nullptr;) {
            ffmpeg::CodecContextPtr context(avcodec_alloc_context3(candidate));
            if (!context) throw std::bad_alloc();
            if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            fill_codec_context(*context, description);
            const command::Bytes extradata = description.extradata();
            if (!extradata.empty()) {
                av_freep(&context->extradata);
                // The context frees this buffer, so it comes from FFmpeg's allocator. The zeroed
                // padding is required because bitstream readers may read past the end.
                context->extradata =
                    static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
                if (context->extradata == nullptr) throw std::bad_alloc();
                std::copy(extradata.begin(), extradata.end(), context->extradata);
                context->extradata_size = static_cast<int>(extradata.size());
            }
            if (avcodec_open2(context.get(), candidate, nullptr) >= 0) {
                stream = avformat_new_stream(format_context_.get(), nullptr);
                if (stream == nullptr) throw std::runtime_error("Cannot add stream " + name);
                avcodec_parameters_from_context(stream->codecpar, context.get());
                // The context dies with this iteration, so its side data is copied into buffers
                // the stream owns. An item whose buffer cannot be allocated is left out.
                for (int i = 0; i < context->nb_coded_side_data; ++i) {
                    const AVPacketSideData& side = context->coded_side_data[i];
                    std::uint8_t* copy = av_stream_new_side_data(stream, side.type, side.size);
                    if (copy != nullptr) std::copy(side.data, side.data + side.size, copy);
                }
                break;
            }
            do {
                candidate = ffmpeg::find_codec(codec->id, &state);
            } while (candidate == codec);
        }
    }
    if (stream == nullptr) {
        throw std::runtime_error("Can't find AVCodecContext for " + codec_name + " with specified params");
    }

    // These time bases are only a request: avformat_write_header may replace them, so packet times
    // must be scaled to the value the stream has afterwards.
    if (video) {
        stream->time_base = inverse(video->fps());
        stream->avg_frame_rate = to_av(video->fps());
        stream->r_frame_rate = to_av(video->fps());
    } else if (audio) {
        stream->time_base = AVRational{1, audio->freq()};
    } else {
        stream->time_base = to_av(description.time_base());
    }
    // nb_streams already counts this stream, so -1 yields its own index: 0 for the first stream
    // added, 1 for the second.
    stream->id = id == -1 ? static_cast<int>(format_context_->nb_streams) - 1 : id;
    for (const auto& [key, value] : description.metadata()) {
        ULOG_NOTICE(log_group) << "Set metadata: " << key << "=" << value;
        av_dict_set(&stream->metadata, key.c_str(), value.c_str(), 0);
    }
    streams_[name] = stream;
}

}  // namespace zq::vornik::lumora
