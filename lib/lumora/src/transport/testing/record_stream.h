/*
 * Builds protobuf messages with fixed, plausible fields and packs them as records into one growing
 * byte vector. The functions ending in _msg make a message, append_record encodes it onto the end
 * of the stream, and append_raw_record writes a prefix and body of the test's own choosing. A
 * Chunk then carries a piece of such a stream as one message.
 */
#pragma once

// Building blocks for tests of the record stream reader and writer: records
// made the way a peer would make them, and byte chunks to feed.

#include <cstdint>
#include <string>
#include <vector>

#include "messages/control.h"
#include "proto/mediaproto.pb.h"
#include "transport/record_framing.h"

namespace zq::vornik::lumora::testing {

using Bytes = std::vector<std::uint8_t>;

// A byte chunk as a transport filter would send it.
class Chunk : public command::DumbData {
public:
    explicit Chunk(Bytes bytes) : bytes_(std::move(bytes)) {}
    command::Bytes data() const override { return {bytes_.data(), bytes_.size()}; }

private:
    // Owned by the chunk: data() is built from a pointer into it, so that pointer must not be used
    // once the chunk is gone.
    Bytes bytes_;
};

inline void append_record(Bytes& stream, const mediaproto::Msg& msg) {
    const auto record = encode_record(msg);
    // Added after what is already there, so repeated calls give records back to back.
    stream.insert(stream.end(), record.bytes.get(), record.bytes.get() + record.size);
}

// A record whose body is given byte for byte, with any length prefix.
inline void append_raw_record(Bytes& stream, std::uint32_t length, const std::string& body) {
    // The length is not compared with body.size(): 10 with a body of 3 bytes makes a record that
    // is cut short.
    std::uint8_t prefix[kRecordPrefixSize];
    write_record_length(prefix, length);
    stream.insert(stream.end(), prefix, prefix + kRecordPrefixSize);
    stream.insert(stream.end(), body.begin(), body.end());
}

inline mediaproto::Msg start_msg(const std::string& channel, std::uint64_t start_ts = 1700000000000000ull) {
    mediaproto::Msg msg;
    msg.set_type(mediaproto::Msg::Start);
    auto* start = msg.mutable_start();
    start->set_start_ts(start_ts);
    start->set_tb_num(1);
    start->set_tb_den(1000000);
    start->set_channel(channel);
    return msg;
}

// At 25 pictures a second in units of 1/90000, consecutive pictures are 3600 units apart.
inline mediaproto::Msg video_msg(std::uint32_t id, const std::string& name, const std::string& channel) {
    mediaproto::Msg msg;
    msg.set_type(mediaproto::Msg::Stream);
    auto* stream = msg.mutable_stream();
    stream->set_id(id);
    stream->set_type(mediaproto::Stream::VIDEO);
    stream->set_codec("h264");
    stream->set_bitrate(500000);
    stream->set_tb_num(1);
    stream->set_tb_den(90000);
    stream->set_name(name);
    stream->set_channel(channel);
    auto* video = stream->mutable_videomt();
    video->set_width(1280);
    video->set_height(720);
    video->set_fps_num(25);
    video->set_fps_den(1);
    video->set_aspect_num(1);
    video->set_aspect_den(1);
    return msg;
}

inline mediaproto::Msg packet_msg(std::uint32_t stream_id, std::int64_t dts, const std::string& data,
                                  bool keyframe = true) {
    mediaproto::Msg msg;
    msg.set_type(mediaproto::Msg::MediaPacket);
    auto* packet = msg.mutable_mediapacket();
    packet->set_stream_id(stream_id);
    // A negative dts wraps: -1 is stored as 18446744073709551615, and converting that back to a
    // signed value gives -1 again.
    packet->set_dts(static_cast<std::uint64_t>(dts));
    packet->set_frametype(keyframe ? mediaproto::I : mediaproto::P);
    packet->set_data(data);
    return msg;
}

// The values go in as given and no ratio is formed, so a zero denominator can be sent too.
inline mediaproto::Msg slice_msg(std::int64_t ts_num, std::int64_t ts_den, std::int64_t duration_num,
                                 std::int64_t duration_den) {
    mediaproto::Msg msg;
    msg.set_type(mediaproto::Msg::GopSlice);
    auto* slice = msg.mutable_gopslice();
    slice->set_ts_num(ts_num);
    slice->set_ts_den(ts_den);
    slice->set_duration_num(duration_num);
    slice->set_duration_den(duration_den);
    return msg;
}

}  // namespace zq::vornik::lumora::testing
