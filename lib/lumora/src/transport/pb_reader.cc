/*
 * Turns a byte stream of length-prefixed records into pipeline messages. The reassembler cuts out
 * record bodies, decode parses and checks each one, and a handler per record type updates the
 * tables and sends the result on. Two tables link the records: channels_ by name and streams_ by
 * id, so a Start has to precede the Streams of its channel, and a Stream its packets. Start and
 * Stream records live on inside the views made from them, while packet payloads are copied out of
 * the reused scratch record.
 */
#include "transport/pb_reader.h"

#include <cstring>

#include <boost/make_shared.hpp>

#include "messages/gop_slice.h"
#include "messages/media_packet_impl.h"
#include "proto/mediaproto.pb.h"
#include "transport/pb_audio_stream_info.h"
#include "transport/pb_channel.h"
#include "transport/pb_data_stream_info.h"
#include "transport/pb_subtitle_stream_info.h"
#include "transport/pb_video_stream_info.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {
namespace {

utility::logger::Group log_group("pbreader");

using utility::logger::Key;

// A type without a view gives null, which on_stream takes as a reason to drop the record.
command::StreamInfoPtr make_view(const PbRecord& record, const command::ChannelPtr& channel) {
    switch (record->stream().type()) {
        case mediaproto::Stream::VIDEO:
            return new command::PBVideoStreamInfo(record, channel);
        case mediaproto::Stream::AUDIO:
            return new command::PBAudioStreamInfo(record, channel);
        case mediaproto::Stream::SUBTITLE:
            return new command::PBSubtitleStreamInfo(record, channel);
        case mediaproto::Stream::DATA:
            return new command::PBDataStreamInfo(record, channel);
    }
    return nullptr;
}

// Copies the payload, because the packet belongs to the scratch record, which the next decode
// overwrites. An unsigned dts field is read back as the signed time.
command::MediaPacketPtr make_packet(const command::StreamInfoPtr& stream, const mediaproto::MediaPacket& packet) {
    const std::string& data = packet.data();
    // The record carries the low 32 bits of the offset, read back unsigned.
    const std::int64_t pts_offset = packet.pts_offset();
    boost::intrusive_ptr<command::MediaPacketImpl> copy(new command::MediaPacketImpl(
        stream, data.size(), static_cast<std::int64_t>(packet.dts()), packet.frametype() == mediaproto::I, pts_offset));
    // Group slices keep empty packets, so zero bytes is a real case here, and there is nothing to
    // copy then.
    if (!data.empty()) std::memcpy(copy->mutable_data(), data.data(), data.size());
    return copy;
}

}  // namespace

PbReader::PbReader() : scratch_(std::make_unique<mediaproto::Msg>()) {}

// Defined here because destroying scratch_ needs the complete mediaproto::Msg type.
PbReader::~PbReader() = default;

void PbReader::handler(const command::DumbData* chunk) {
    const auto bytes = chunk->data();
    feed(bytes.data(), bytes.size());
}

// Only the reassembler is reset; channels_ and streams_ keep their entries.
void PbReader::handler(const command::Stop*) { reassembler_.reset(); }

void PbReader::default_handler(const MessageBase* message) { send(MessagePtr(message)); }

void PbReader::feed(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    for (;;) {
        // One chunk may complete several records or none, so the loop goes on until the
        // reassembler asks for more bytes.
        switch (reassembler_.next(data, size)) {
            case RecordReassembler::Event::kNeedMore:
                return;
            case RecordReassembler::Event::kRecord:
                // The body is used before the next call to the reassembler, and the parsed record
                // holds its own copy of the fields.
                decode(reassembler_.body(), reassembler_.body_size());
                break;
            case RecordReassembler::Event::kRefused:
                // A refused record does not end the loop, so records after it in the same chunk
                // are still read.
                ULOG_ERROR(log_group) << "record refused: length prefix above the limit, skipping its body"
                                      << Key("length") << reassembler_.refused_length() << Key("limit")
                                      << reassembler_.max_body();
                break;
        }
    }
}

void PbReader::decode(const std::uint8_t* body, std::size_t size) {
    mediaproto::Msg& record = *scratch_;
    // A record that lacks required fields or does not decode completely is
    // still used for what it holds; protobuf reports the missing fields.
    record.ParseFromArray(body, static_cast<int>(size));
    // This check comes before any handler, which may therefore rely on a stream id within the
    // limit and on nonzero denominators in a group slice.
    if (const char* defect = record_defect(record, max_stream_id_)) {
        ULOG_ERROR(log_group) << "record dropped: " << defect << Key("type") << record.type() << Key("bytes") << size;
        return;
    }
    // Views keep their record, so those records move to a shared owner of
    // their own.
    const auto owned = [&record] {
        // Swap hands the contents over without a deep copy and leaves scratch_ empty for the next
        // parse. Plain packets skip this allocation, as make_packet copies what it needs.
        auto shared = boost::make_shared<mediaproto::Msg>();
        shared->Swap(&record);
        return shared;
    };
    switch (record.type()) {
        case mediaproto::Msg::Nop:
            ULOG_VERBOSE(log_group) << "NOP";
            break;
        case mediaproto::Msg::Start:
            on_start(owned());
            break;
        case mediaproto::Msg::Stop:
            on_stop();
            break;
        case mediaproto::Msg::Stream:
            on_stream(owned());
            break;
        case mediaproto::Msg::MediaPacket:
            on_packet(record.mediapacket());
            break;
        case mediaproto::Msg::GopSlice:
            on_gop_slice(record);
            break;
    }
}

void PbReader::on_start(const boost::shared_ptr<mediaproto::Msg>& record) {
    // The configured name replaces the one in the record before the view is made, since both the
    // view and the key in channels_ take their name from it. The original is logged first because
    // it is lost afterwards.
    if (channel_name_) {
        ULOG_INFO(log_group) << "Input channel: " << record->start().channel();
        record->mutable_start()->set_channel(*channel_name_);
    }
    command::ChannelPtr channel(new command::PBChannel(record));
    ULOG_INFO(log_group) << "decoded: " << *channel;
    // The first announcement of a name wins: a repeat is not sent, and later streams still attach
    // to the first channel object.
    auto [entry, inserted] = channels_.try_emplace(channel->name(), channel);
    if (!inserted) {
        ULOG_INFO(log_group) << "Already seen channel " << *channel;
        return;
    }
    send(channel);
}

void PbReader::on_stop() {
    ULOG_INFO(log_group) << "decoded: Stop";
    // A Stop names no channel; with one channel per record stream it ends
    // that one. Before any channel there is nothing to stop.
    if (channels_.empty()) {
        ULOG_WARNING(log_group) << "Stop record before any channel, ignored";
        return;
    }
    send(MessagePtr(new command::Stop(channels_.begin()->second)));
}

void PbReader::on_stream(const boost::shared_ptr<mediaproto::Msg>& record) {
    const mediaproto::Stream& part = record->stream();
    // With a configured name, the channel named in the record is ignored, matching the renaming in
    // on_start.
    const auto found = channels_.find(channel_name_ ? *channel_name_ : part.channel());
    const command::ChannelPtr channel = found == channels_.end() ? command::ChannelPtr() : found->second;
    if (!channel) {
        // Without its channel the description could not be placed by anyone
        // downstream; its packets are dropped as undescribed.
        ULOG_ERROR(log_group) << "stream described before its channel was announced, dropped" << Key("stream")
                              << part.name() << Key("channel") << part.channel();
        return;
    }
    const command::StreamInfoPtr view = make_view(record, channel);
    if (!view) return;
    ULOG_INFO(log_group) << "decoded: " << *view;
    // The id was checked against the limit, so the table stays small.
    if (part.id() >= streams_.size()) streams_.resize(part.id() + std::size_t{1});
    // Describing an id again replaces the entry for later packets, while packets already made keep
    // the old description. Growing the table can leave null gaps: id 5 in a table of two gives six
    // entries, with 2 to 4 null until described.
    streams_[part.id()] = view;
    send(view);
}

// Returns null both for an id beyond the table and for a gap inside it. Each case logs its own
// error, so callers simply skip the packet.
command::StreamInfoPtr PbReader::described_stream(std::uint32_t stream_id) const {
    if (stream_id >= streams_.size()) {
        ULOG_ERROR(log_group) << "package stream id = " << stream_id << " stream table: " << streams_.size() << "/";
        return nullptr;
    }
    if (!streams_[stream_id]) {
        ULOG_ERROR(log_group) << "packet dropped: stream id never described" << Key("stream_id") << stream_id;
    }
    return streams_[stream_id];
}

void PbReader::on_packet(const mediaproto::MediaPacket& packet) {
    const auto stream = described_stream(packet.stream_id());
    // Outside a group, a packet without payload is dropped silently.
    if (!stream || packet.data().empty()) return;
    send(make_packet(stream, packet));
}

void PbReader::on_gop_slice(const mediaproto::Msg& record) {
    const mediaproto::GopSlice& part = record.gopslice();
    boost::intrusive_ptr<command::GopSlice> slice(new command::GopSlice);
    // Checked at decode: neither denominator is 0, so normalising cannot throw.
    slice->ts = boost::rational<std::int64_t>(part.ts_num(), part.ts_den());
    slice->duration = boost::rational<std::int64_t>(part.duration_num(), part.duration_den());
    slice->packets.reserve(static_cast<std::size_t>(part.packets_size()));
    // Packets of undescribed streams are left out and the rest keep their order, so the slice can
    // hold fewer packets than the record. It is sent even if none remain.
    for (const auto& packet : part.packets()) {
        // Inside a group even an empty packet keeps its place.
        if (const auto stream = described_stream(packet.stream_id())) slice->packets.push_back(make_packet(stream, packet));
    }
    send(slice);
}

}  // namespace zq::vornik::lumora
