/*
 * Encodes pipeline messages as length-prefixed records and sends each one on as a message of its
 * own. The description handlers share begin_stream, which announces the channel, picks the
 * stream's id and fills the common fields. Packets, alone or in a group, go through fill_packet,
 * which first announces what is missing and then looks up the id. channels_ is the memory of what
 * has been announced: a description adds a stream to it, an end of stream removes it, and a later
 * packet of that stream then causes a new description.
 */
#include "transport/pb_writer.h"

#include "proto/mediaproto.pb.h"
#include "support/channel_layout.h"
#include "transport/codec_parameters_pb.h"
#include "transport/enum_conversions.h"
#include "transport/record_framing.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {
namespace {

utility::logger::Group log_group("pbwriter");

using utility::logger::Key;

// One whole record, shared read-only by every node it is sent to.
class Serialized : public command::DumbData {
public:
    explicit Serialized(EncodedRecord record) : record_(std::move(record)) {}
    // Points into the buffer this object owns, so a receiver must hold the message while it reads
    // the bytes.
    command::Bytes data() const override { return {record_.bytes.get(), record_.size}; }

private:
    EncodedRecord record_;
};

// Descriptions print their channel, so a message of a stream without one is
// only named.
void log_received(const MessageBase& message, const command::StreamInfoPtr& stream) {
    if (!log_group.enabled(utility::logger::DEBUG)) return;
    if (stream && stream->channel()) {
        ULOG_DEBUG(log_group) << message;
    } else {
        ULOG_DEBUG(log_group) << "message of a stream without a channel";
    }
}

// The record is encoded into a buffer of its own, so the caller may clear or reuse msg as soon as
// this returns.
command::DumbDataPtr make_serialized(const mediaproto::Msg& msg) { return new Serialized(encode_record(msg)); }

// The length is passed along, so payloads with zero bytes in them are copied whole.
void set_bytes(std::string* field, command::Bytes bytes) {
    field->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The lowest id that no live stream of the table holds, so that two streams
// of one channel never share an id.
std::uint32_t lowest_free_id(const std::map<std::string, std::uint32_t>& table) {
    // With n streams, at least one of the ids 0 to n is free, so n flags are enough.
    std::vector<bool> used(table.size(), false);
    for (const auto& [name, id] : table) {
        // An id at or beyond the table size cannot be the answer and is skipped. With ids 0 and 2
        // in use the table has two entries, 2 is ignored, and the result is 1.
        if (id < used.size()) used[id] = true;
    }
    std::uint32_t id = 0;
    while (id < used.size() && used[id]) ++id;
    // If the flags are all set, as with ids 0 and 1, this is the table size, 2.
    return id;
}

}  // namespace

PBWriter::PBWriter() : media_(std::make_unique<mediaproto::Msg>()) {}

// Defined here because the header only forward-declares mediaproto::Msg, and the unique_ptr needs
// the complete type to delete it.
PBWriter::~PBWriter() = default;

void PBWriter::send_record(const mediaproto::Msg& msg) { send(make_serialized(msg)); }

void PBWriter::handler(const command::Channel* channel) {
    ULOG_DEBUG(log_group) << *channel;
    mediaproto::Msg msg;
    msg.set_type(mediaproto::Msg::Start);
    auto* start = msg.mutable_start();
    start->set_start_ts(static_cast<std::uint64_t>(channel->start()));
    const auto time_base = channel->time_base();
    start->set_tb_num(static_cast<std::uint32_t>(time_base.numerator()));
    start->set_tb_den(static_cast<std::uint32_t>(time_base.denominator()));
    std::string name = channel->name();
    start->set_channel(name);
    // Encoded before the channel is entered in channels_, so that an exception here leaves it
    // unannounced and a later message of the channel tries again.
    auto record = make_serialized(msg);
    // A channel announced again keeps its streams and their ids.
    channels_.try_emplace(std::move(name));
    send(record);
}

void PBWriter::ensure_channel(const command::ChannelPtr& channel) {
    if (!channels_.contains(channel->name())) handler(channel.get());
}

bool PBWriter::ensure_stream(const command::StreamInfoPtr& stream) {
    if (!stream) return false;
    const auto channel = stream->channel();
    if (!channel) return false;
    const auto found = channels_.find(channel->name());
    if (found == channels_.end()) {
        handler(channel.get());
        // Dispatch leads back to this writer's handler for the stream's kind, which sends the
        // description and enters the stream in the table. A channel just announced has no streams
        // yet, so no lookup is needed.
        stream->dispatch(this);
    } else if (!found->second.contains(stream->name())) {
        stream->dispatch(this);
    }
    // True says that the stream has a channel, not that it has an id, so fill_packet still checks
    // stream_id.
    return true;
}

mediaproto::Stream* PBWriter::begin_stream(mediaproto::Msg& msg, const command::StreamInfo& stream, int type) {
    const auto channel = stream.channel();
    if (!channel) {
        // The record would name no channel, and a reader could not place the
        // stream; a view whose channel its reader never resolved ends here.
        ULOG_ERROR(log_group) << "stream description without a channel dropped" << Key("stream") << stream.name();
        return nullptr;
    }
    // The Start record goes out at once, ahead of the Stream record still being built, since that
    // one names the channel.
    ensure_channel(channel);
    msg.set_type(mediaproto::Msg::Stream);
    const std::string channel_name = channel->name();
    StreamTable& table = channels_[channel_name];
    std::string name = stream.name();
    // A stream described again keeps its id; a new one takes the lowest id
    // that no live stream of the channel holds.
    auto entry = table.find(name);
    if (entry == table.end()) entry = table.emplace(name, lowest_free_id(table)).first;

    auto* part = msg.mutable_stream();
    part->set_id(entry->second);
    // type is a mediaproto::Stream::Type passed as int, because the header's forward declaration
    // of Stream cannot name its nested enum.
    part->set_type(static_cast<mediaproto::Stream::Type>(type));
    part->set_codec(stream.codec());
    part->set_bitrate(stream.bitrate());
    part->set_name(std::move(name));
    part->set_channel(channel_name);
    const auto extradata = stream.extradata();
    // Empty extradata leaves the field unset, so a reader's view sees it as absent.
    if (extradata.data() != nullptr && !extradata.empty()) set_bytes(part->mutable_extradata(), extradata);
    const auto time_base = stream.time_base();
    part->set_tb_num(static_cast<std::uint32_t>(time_base.numerator()));
    part->set_tb_den(static_cast<std::uint32_t>(time_base.denominator()));
    for (const auto& [key, value] : stream.metadata()) {
        auto* pair = part->add_metadata();
        pair->set_key(key);
        pair->set_value(value);
    }
    if (const AVCodecParameters* parameters = stream.codec_parameters()) {
        fill_codec_parameters(part->mutable_avparams(), *parameters);
    }
    return part;
}

void PBWriter::handler(const command::VideoStreamInfo* stream) {
    // The temporary pointer takes and drops a reference, so the message must already be held by a
    // counted pointer of its sender.
    log_received(*stream, command::StreamInfoPtr(stream));
    // A local message rather than media_: this handler can run from inside fill_packet, while
    // media_ holds a half-built packet or group that must not be cleared.
    mediaproto::Msg msg;
    auto* part = begin_stream(msg, *stream, mediaproto::Stream::VIDEO);
    if (!part) return;
    auto* video = part->mutable_videomt();
    video->set_width(static_cast<std::uint32_t>(stream->width()));
    video->set_height(static_cast<std::uint32_t>(stream->height()));
    const auto fps = stream->fps();
    video->set_fps_num(static_cast<std::uint32_t>(fps.numerator()));
    video->set_fps_den(static_cast<std::uint32_t>(fps.denominator()));
    const auto aspect = stream->aspect();
    video->set_aspect_num(static_cast<std::uint32_t>(aspect.numerator()));
    video->set_aspect_den(static_cast<std::uint32_t>(aspect.denominator()));
    // A pixel format with no counterpart in the schema goes out as NONE; AV_PIX_FMT_YUYV422 is
    // one.
    video->set_pix_fmt(static_cast<mediaproto::PixFmt>(pix_fmt_to_pb(stream->pix_fmt())));
    send_record(msg);
}

void PBWriter::handler(const command::AudioStreamInfo* stream) {
    log_received(*stream, command::StreamInfoPtr(stream));
    mediaproto::Msg msg;
    auto* part = begin_stream(msg, *stream, mediaproto::Stream::AUDIO);
    if (!part) return;
    auto* audio = part->mutable_audiomt();
    audio->set_freq(static_cast<std::uint32_t>(stream->freq()));
    audio->set_nchan(static_cast<std::uint32_t>(stream->channel_count()));
    // Both the count and the name are sent. A view goes by the name and turns to the count when
    // the name is empty.
    audio->set_layout(channel_layout_name(stream->layout()));
    audio->set_ssize(static_cast<std::uint32_t>(stream->bytes_per_sample()));
    audio->set_sample_fmt(static_cast<mediaproto::AudioMediaType::SampleFmt>(sample_fmt_to_pb(stream->sample_fmt())));
    send_record(msg);
}

void PBWriter::handler(const command::SubtitleStreamInfo* stream) {
    log_received(*stream, command::StreamInfoPtr(stream));
    mediaproto::Msg msg;
    auto* part = begin_stream(msg, *stream, mediaproto::Stream::SUBTITLE);
    if (!part) return;
    // The pipeline's subtitle descriptions carry no aspect ratio, so the
    // part goes out without its two aspect fields.
    auto* subtitle = part->mutable_subtitlemt();
    subtitle->set_width(static_cast<std::uint32_t>(stream->width()));
    subtitle->set_height(static_cast<std::uint32_t>(stream->height()));
    const auto header = stream->header();
    if (header.data() != nullptr && !header.empty()) set_bytes(subtitle->mutable_header(), header);
    send_record(msg);
}

void PBWriter::handler(const command::DataStreamInfo* stream) {
    log_received(*stream, command::StreamInfoPtr(stream));
    mediaproto::Msg msg;
    auto* part = begin_stream(msg, *stream, mediaproto::Stream::DATA);
    if (!part) return;
    auto* data = part->mutable_datamt();
    for (const auto& [key, value] : stream->info()) {
        auto* pair = data->add_info();
        pair->set_key(key);
        pair->set_value(value);
    }
    send_record(msg);
}

// Streams are matched by channel name and stream name, not by object, so two descriptions with the
// same names share an id. id is left untouched when the result is false.
bool PBWriter::stream_id(const command::StreamInfo& stream, std::uint32_t& id) const {
    const auto channel = stream.channel();
    if (!channel) return false;
    const auto table = channels_.find(channel->name());
    if (table == channels_.end()) return false;
    const auto entry = table->second.find(stream.name());
    if (entry == table->second.end()) return false;
    id = entry->second;
    return true;
}

bool PBWriter::fill_packet(mediaproto::MediaPacket* record, const command::MediaPacket& packet) {
    const auto stream = packet.stream();
    std::uint32_t id = 0;
    // The order matters: ensure_stream turns away a null stream before it is dereferenced, and
    // makes the entry that stream_id then finds.
    if (!ensure_stream(stream) || !stream_id(*stream, id)) {
        ULOG_VERBOSE(log_group) << "packet of a stream without a channel dropped";
        return false;
    }
    record->set_stream_id(id);
    // Negative times wrap and come back when cast to a signed type: -7 travels as 2^64 - 7.
    record->set_dts(static_cast<std::uint64_t>(packet.dts()));
    // The test is on all 64 bits, but the low 32 are stored. An offset of -1 is written as
    // 0xFFFFFFFF, and 1 << 32 as a present field holding 0.
    if (const std::int64_t offset = packet.pts_offset(); offset != 0) {
        record->set_pts_offset(static_cast<std::uint32_t>(offset));
    }
    set_bytes(record->mutable_data(), packet.data());
    record->set_frametype(packet.is_keyframe() ? mediaproto::I : mediaproto::P);
    if (const std::uint32_t duration = packet.duration(); duration != 0) record->set_duration(duration);
    return true;
}

void PBWriter::handler(const command::MediaPacket* packet) {
    log_received(*packet, packet->stream());
    mediaproto::Msg& msg = *media_;
    // Cleared before use and not after, which also removes what a dropped packet left behind.
    msg.Clear();
    msg.set_type(mediaproto::Msg::MediaPacket);
    if (fill_packet(msg.mutable_mediapacket(), *packet)) send_record(msg);
}

void PBWriter::handler(const command::GopSlice* slice) {
    ULOG_DEBUG(log_group) << *slice;
    mediaproto::Msg& msg = *media_;
    msg.Clear();
    msg.set_type(mediaproto::Msg::GopSlice);
    auto* part = msg.mutable_gopslice();
    part->set_ts_num(slice->ts.numerator());
    part->set_ts_den(slice->ts.denominator());
    part->set_duration_num(slice->duration.numerator());
    part->set_duration_den(slice->duration.denominator());
    for (const auto& packet : slice->packets) {
        auto* record = part->add_packets();
        // The slot is added before the packet is known to be writable, so a refused packet has to
        // be taken out again. Announcements made by fill_packet leave at once and so precede the
        // group, which is sent after the loop, even if no packet is left in it.
        if (!fill_packet(record, *packet)) part->mutable_packets()->RemoveLast();
    }
    send_record(msg);
}

void PBWriter::handler(const command::EndOfStream* end) {
    const auto stream = end->stream();
    log_received(*end, stream);
    if (!stream) return;
    const auto channel = stream->channel();
    if (!channel) return;
    const auto table = channels_.find(channel->name());
    // Frees the id for the next new stream of the channel. The channel stays known, so the stream
    // can be described again without another Start.
    if (table != channels_.end()) table->second.erase(stream->name());
}

// Writes nothing and leaves channels_ alone, so streams keep their ids across a Stop.
void PBWriter::handler(const command::Stop* stop) {
    // A Stop prints its channel, and a Stop may come without one.
    if (stop->channel()) {
        ULOG_DEBUG(log_group) << *stop;
    }
}

}  // namespace zq::vornik::lumora
