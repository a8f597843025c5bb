#include "transport/pb_media_packet.h"

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora::command {

PBMediaPacket::PBMediaPacket(PbRecord record, StreamInfoPtr stream)
    : packet_(&record->mediapacket()), record_(std::move(record)), stream_(std::move(stream)) {}

std::int64_t PBMediaPacket::dts() const { return static_cast<std::int64_t>(packet_->dts()); }

Bytes PBMediaPacket::data() const {
    const std::string& bytes = packet_->data();
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::uint32_t PBMediaPacket::duration() const { return packet_->duration(); }

std::int64_t PBMediaPacket::pts_offset() const { return packet_->pts_offset(); }

// An absent frame type reads as I, and B counts as no key frame.
bool PBMediaPacket::is_keyframe() const { return packet_->frametype() == mediaproto::I; }

}  // namespace zq::vornik::lumora::command
