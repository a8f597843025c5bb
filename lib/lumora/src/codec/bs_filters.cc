/*
 * Runs coded audio and video packets through chains of FFmpeg bitstream filters and sends them on
 * under newly published stream descriptions. A description must come first: its handler builds a
 * codec context for the parameters, and add_stream() makes an AVStream and a filter chain from it.
 * The position in published_ is also the one in chains_, and index_ leads from the address of an
 * incoming description to it. Packets take that way to their chain, and run_chain() returns what
 * the filters give. The end of a stream drains its chain before it is passed on.
 */
#include "codec/bs_filters.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "codec/av_media_pkt.h"
#include "codec/ffmpeg_owners.h"
#include "messages/stream_info_impl.h"
#include "support/channel_layout.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("bsfilters");

namespace {

// The encoder whose codec id the private stream takes; only its id and
// defaults matter here, nothing is encoded.
const AVCodec* find_encoder(const std::string& name, const char* second_choice) {
    // Stream descriptions may name an encoder ("libx264") or just a codec ("h264"). The second
    // kind fails here and is resolved through the codec descriptor below, or through a decoder of
    // that name.
    const AVCodec* encoder = avcodec_find_encoder_by_name(name.c_str());
    if (!encoder && name == second_choice) encoder = avcodec_find_encoder_by_name(second_choice);
    if (encoder) return encoder;
    // An encoder this build lacks (libfdk_aac on Debian): the native one of
    // the same codec serves as well.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
    if (!descriptor) {
        if (const AVCodec* named = avcodec_find_decoder_by_name(name.c_str()))
            descriptor = avcodec_descriptor_get(named->id);
    }
    // libfdk_aac names a library's encoder and decoder, not a codec, so without that library
    // neither lookup above finds it.
    if (!descriptor && name == "libfdk_aac") descriptor = avcodec_descriptor_get(AV_CODEC_ID_AAC);
    if (!descriptor) {
        ULOG_WARNING(log_group) << "No encoder or codec named " << name
                                << "; the stream's filters see no codec";
        // Without a codec the parameters carry no codec id. Filters made for certain codecs then
        // refuse to initialise and are skipped in add_stream().
        return nullptr;
    }
    // May still be null, for a codec that can only be decoded. The log line then falls back to the
    // descriptor's name, and the caller has to cope with null.
    encoder = avcodec_find_encoder(descriptor->id);
    ULOG_NOTICE(log_group) << "Encoder " << name << " is not available, using "
                           << (encoder ? encoder->name : descriptor->name);
    return encoder;
}

// The buffer must come from FFmpeg's allocator, because the context frees it. The zeroed padding
// behind the data is required, as FFmpeg's parsers may read past the end. Empty extradata leaves
// the context without a buffer.
void copy_extradata(AVCodecContext* context, command::Bytes extradata) {
    if (extradata.empty()) return;
    context->extradata =
        static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) throw std::bad_alloc();
    std::memcpy(context->extradata, extradata.data(), extradata.size());
    context->extradata_size = static_cast<int>(extradata.size());
}

// The index counts audio and video together. For a filter named "bsf", an audio stream followed by
// a video stream gives "bsf.a.0" and "bsf.v.1".
std::string stream_name(const std::string& filter, const char* kind, std::size_t index) {
    return filter + kind + std::to_string(index);
}

}  // namespace

void BSFilters::BsfFree::operator()(AVBSFContext* context) const {
    // av_bsf_free() wants the address of the pointer in order to clear it; here that is only the
    // deleter's own copy.
    av_bsf_free(&context);
}

BSFilters::BSFilters(std::string format) : format_(std::move(format)) {
    ffmpeg::ffmpeg_init();
    AVFormatContext* output = avformat_alloc_context();
    if (!output) throw std::bad_alloc();
    output_.reset(output);
    // Looked up by short name only, and null if there is none. output_ is needed either way, since
    // it owns the streams that add_stream() creates.
    output_->oformat = av_guess_format(format_.c_str(), nullptr, nullptr);
    if (!output_->oformat)
        ULOG_NOTICE(log_group) << "No output format " << format_ << "; filtering goes on without";
}

BSFilters::~BSFilters() {
    // Stopped first, so that no handler is still running while the chains and stream lists are
    // being destroyed.
    stop_worker();
}

// Adds to both lists together, so one index fits both. Nothing is taken out again, which keeps an
// index valid for as long as the filter exists.
std::size_t BSFilters::accept(const command::StreamInfo* incoming, command::StreamInfo* published) {
    const std::size_t index = published_.size();
    published_.emplace_back(published);
    incoming_.emplace_back(incoming);
    return index;
}

void BSFilters::handler(const command::AudioStreamInfo* info) {
    ULOG_NOTICE(log_group) << "handler: " << *info;
    // Read before accept(), because the published name contains it. accept() then stores the
    // description at this same position.
    const std::size_t index = published_.size();
    auto* published = new command::AudioStreamInfoImpl(
        info->channel(), stream_name(name(), ".a.", index), info->codec(), info->bitrate(),
        info->time_base(),
        std::string(reinterpret_cast<const char*>(info->extradata().data()),
                    info->extradata().size()),
        info->freq(), default_channel_layout(info->channel_count()), info->sample_fmt(),
        info->metadata(), info->codec_parameters());
    accept(info, published);

    std::string codec = info->codec();
    if (codec == "aac" || codec == "libfaac") {
        const char* format = av_get_sample_fmt_name(info->sample_fmt());
        ULOG_NOTICE(log_group) << codec << ", samplefmt: " << (format ? format : "none");
        // The sample format picks the encoder: libfdk_aac takes 16-bit samples, while FFmpeg's own
        // aac works on float. Both lead to the same codec id.
        codec = info->sample_fmt() == AV_SAMPLE_FMT_S16 ? "libfdk_aac" : "aac";
    }
    const AVCodec* encoder = find_encoder(codec, "libmp3lame");
    codec::CodecContextPtr context(avcodec_alloc_context3(encoder));
    if (!context) throw std::bad_alloc();
    context->codec_type = AVMEDIA_TYPE_AUDIO;
    if (encoder) context->codec_id = encoder->id;
    context->sample_fmt = info->sample_fmt();
    context->sample_rate = info->freq();
    // With a channel count of 0 the layout stays unset, as there is no default layout for no
    // channels.
    if (info->channel_count() > 0)
        av_channel_layout_default(&context->ch_layout, info->channel_count());
    // FFmpeg counts bits per second, hence the factor of 8: a bitrate() of 16000 becomes 128000.
    context->bit_rate = static_cast<std::uint32_t>(info->bitrate() * 8u);
    copy_extradata(context.get(), info->extradata());
    add_stream(index, encoder, context.get(), audio_filters_);

    // Entered only after add_stream() has succeeded, so a packet that finds its index also finds
    // its chain. The description goes out last, when packets for it can already be handled.
    index_[info] = index;
    send(MessagePtr(published));
}

void BSFilters::handler(const command::VideoStreamInfo* info) {
    ULOG_NOTICE(log_group) << "handler: " << *info;
    const std::size_t index = published_.size();
    auto* published = new command::VideoStreamInfoImpl(
        info->channel(), stream_name(name(), ".v.", index), info->codec(), info->bitrate(),
        info->time_base(),
        std::string(reinterpret_cast<const char*>(info->extradata().data()),
                    info->extradata().size()),
        info->width(), info->height(), info->fps(), info->aspect(), info->pix_fmt(),
        info->metadata(), info->codec_parameters());
    accept(info, published);

    // Works like the audio handler, with the picture size, pixel format and time base in place of
    // the sample settings.
    const AVCodec* encoder = find_encoder(info->codec(), "libx264");
    codec::CodecContextPtr context(avcodec_alloc_context3(encoder));
    if (!context) throw std::bad_alloc();
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    if (encoder) context->codec_id = encoder->id;
    context->width = info->width();
    context->height = info->height();
    context->pix_fmt = info->pix_fmt();
    context->time_base = {info->time_base().numerator(), info->time_base().denominator()};
    context->bit_rate = static_cast<std::uint32_t>(info->bitrate() * 8u);
    copy_extradata(context.get(), info->extradata());
    add_stream(index, encoder, context.get(), video_filters_);

    index_[info] = index;
    send(MessagePtr(published));
}

// Builds the chain in the order of the names. A filter that is unknown or fails to initialise is
// skipped with a warning, and the next one takes the output of the last good one: if B fails in A,
// B, C, then C reads from A. With no usable filter the chain stays empty and packets pass
// unchanged.
void BSFilters::add_stream(std::size_t index, const AVCodec* encoder, AVCodecContext* context,
                           const std::vector<std::string>& names) {
    AVStream* stream = avformat_new_stream(output_.get(), encoder);
    if (!stream) throw std::bad_alloc();
    stream->id = static_cast<int>(index);
    if (avcodec_parameters_from_context(stream->codecpar, context) < 0) throw std::bad_alloc();

    Chain chain;
    for (const std::string& filter_name : names) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name(filter_name.c_str());
        if (!filter) {
            ULOG_WARNING(log_group) << "No bitstream filter " << filter_name << ", skipped";
            continue;
        }
        AVBSFContext* raw = nullptr;
        if (av_bsf_alloc(filter, &raw) < 0) throw std::bad_alloc();
        // Owned from here on, so a filter that fails to initialise is freed when the loop moves
        // on.
        BsfPtr instance(raw);
        // Each filter takes what the one before it gives.
        const AVCodecParameters* input = chain.empty() ? stream->codecpar : chain.back()->par_out;
        const AVRational time_base =
            chain.empty() ? stream->time_base : chain.back()->time_base_out;
        // Parameters and time base must be set before av_bsf_init(), which works out the output
        // side from them. The next filter then reads par_out and time_base_out.
        if (avcodec_parameters_copy(instance->par_in, input) < 0) throw std::bad_alloc();
        instance->time_base_in = time_base;
        if (const int result = av_bsf_init(instance.get()); result < 0) {
            ULOG_WARNING(log_group) << filter_name << " filter failed to initialise ("
                                    << ffmpeg::ffmpeg_error_string(result) << "), skipped";
            continue;
        }
        chain.push_back(std::move(instance));
    }
    if (!chain.empty()) {
        // The stream now describes what leaves the chain, not what goes in.
        avcodec_parameters_copy(stream->codecpar, chain.back()->par_out);
        stream->time_base = chain.back()->time_base_out;
    }
    // The index is the newest one, so this only grows the list. A position left without a chain
    // holds an empty one.
    chains_.resize(index + 1);
    chains_[index] = std::move(chain);
}

void BSFilters::handler(const command::MediaPacket* packet) {
    ULOG_DEBUG(log_group) << "handler: " << *packet;
    const command::StreamInfoPtr stream = packet->stream();
    // Streams are told apart by the address of their description. A packet whose description was
    // never handled here is dropped.
    const auto found = index_.find(stream.get());
    if (found == index_.end()) {
        ULOG_NOTICE(log_group) << "DROP";
        return;
    }
    const std::size_t index = found->second;
    boost::intrusive_ptr<AVMediaPkt> out(new AVMediaPkt);
    out->stream_info = published_[index];
    AVPacket* coded = out->packet;
    if (const auto* own = dynamic_cast<const AVMediaPkt*>(packet)) {
        // A reference shares the payload and brings the side data and flags along. Other packets
        // only offer their bytes, which are copied into a new packet.
        if (av_packet_ref(coded, own->packet) < 0) throw std::bad_alloc();
    } else {
        const command::Bytes bytes = packet->data();
        if (av_new_packet(coded, static_cast<int>(bytes.size())) < 0) throw std::bad_alloc();
        if (!bytes.empty()) std::memcpy(coded->data, bytes.data(), bytes.size());
    }
    // The times are taken from the message in both cases. The message holds pts as an offset from
    // dts: dts 7200 with offset 3600 gives pts 10800.
    coded->dts = packet->dts();
    coded->pts = packet->dts() + packet->pts_offset();
    coded->stream_index = static_cast<int>(index);
    if (packet->is_keyframe()) coded->flags |= AV_PKT_FLAG_KEY;
    if (av_packet_make_refcounted(coded) < 0) throw std::bad_alloc();
    send_all(run_chain(chains_[index], index, {out}, false));
}

// Takes the whole batch through one filter before the next one starts. A filter may give none, one
// or several packets for each it takes, so the results are gathered in next and become the input
// of the following filter.
BSFilters::Packets BSFilters::run_chain(Chain& chain, std::size_t index, Packets packets,
                                        bool drain) {
    for (BsfPtr& filter : chain) {
        const char* filter_name = filter->filter->name;
        Packets next;
        // Empties the filter after each send, because FFmpeg may refuse new input while output is
        // waiting. EAGAIN means it wants more input and EOF that it is finished; both are normal
        // ends of the loop.
        const auto receive_all = [&] {
            while (true) {
                boost::intrusive_ptr<AVMediaPkt> out(new AVMediaPkt);
                out->stream_info = published_[index];
                const int result = av_bsf_receive_packet(filter.get(), out->packet);
                if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
                if (result < 0) {
                    ULOG_WARNING(log_group)
                        << filter_name << " filter failed to receive output packet";
                    return;
                }
                out->packet->stream_index = static_cast<int>(index);
                next.push_back(std::move(out));
            }
        };
        for (const auto& packet : packets) {
            if (av_bsf_send_packet(filter.get(), packet->packet) < 0) {
                ULOG_WARNING(log_group) << filter_name << " filter failed to send input packet";
                // A successful send takes the contents over and leaves the packet blank. After a
                // failed one they are still here and are released.
                av_packet_unref(packet->packet);
                continue;
            }
            receive_all();
        }
        // Draining goes filter by filter: what the first one held back is in next, and so passes
        // through the second before that one is told of the end.
        if (drain) {
            // The end: what the filter held back comes out, and the filter is
            // made ready for a stream that goes on after its end.
            if (av_bsf_send_packet(filter.get(), nullptr) == 0) receive_all();
            av_bsf_flush(filter.get());
        }
        packets = std::move(next);
    }
    return packets;
}

// Keeps the order in which the last filter gave the packets.
void BSFilters::send_all(const Packets& packets) {
    for (const auto& packet : packets) send(MessagePtr(packet));
}

void BSFilters::handler(const command::EndOfStream* end) {
    ULOG_NOTICE(log_group) << "handler: " << *end;
    const command::StreamInfoPtr stream = end->stream();
    const auto found = index_.find(stream.get());
    if (found == index_.end()) return;
    const std::size_t index = found->second;
    // Starts with no packets, so only what the filters still held comes out. It has to be sent
    // before the end. The index_ entry stays, so the same stream can go on afterwards with its
    // flushed filters.
    send_all(run_chain(chains_[index], index, {}, true));
    send(MessagePtr(new command::EndOfStream(published_[index])));
}

void BSFilters::handler(const command::Stop* stop) {
    ULOG_NOTICE(log_group) << "handler: " << *stop;
    // Passed on at once, without draining: packets still held in the chains are not sent.
    send(MessagePtr(stop));
}

}  // namespace zq::vornik::lumora
