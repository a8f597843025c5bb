#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "filter/filter.h"
#include "messages/channel.h"
#include "messages/control.h"
#include "messages/gop_slice.h"
#include "messages/media_packet.h"
#include "messages/stream_info.h"

namespace mediaproto {
class Msg;
class MediaPacket;
class Stream;
}

namespace zq::vornik::lumora {

// Turns channels, stream descriptions, packets and groups of pictures into a
// record stream, one command::DumbData per record. A writer may be attached
// to a pipeline that is already running, so before the first packet of a
// channel or stream it has not announced it sends the missing Start and
// Stream records itself: every record stream it writes can be read from its
// first byte.
class PBWriter : public Filter,
                 public Handler<command::Channel>,
                 public Handler<command::VideoStreamInfo>,
                 public Handler<command::AudioStreamInfo>,
                 public Handler<command::SubtitleStreamInfo>,
                 public Handler<command::MediaPacket>,
                 public Handler<command::EndOfStream>,
                 public Handler<command::Stop>,
                 public Handler<command::GopSlice>,
                 public Handler<command::DataStreamInfo> {
public:
    PBWriter();
    ~PBWriter() override;

    void handler(const command::Channel* channel) override;
    void handler(const command::VideoStreamInfo* stream) override;
    void handler(const command::AudioStreamInfo* stream) override;
    void handler(const command::SubtitleStreamInfo* stream) override;
    void handler(const command::MediaPacket* packet) override;
    void handler(const command::Stop* stop) override;
    void handler(const command::EndOfStream* end) override;
    void handler(const command::GopSlice* slice) override;
    void handler(const command::DataStreamInfo* stream) override;

private:
    // Stream name to id, per channel name.
    using StreamTable = std::map<std::string, std::uint32_t>;

    void ensure_channel(const command::ChannelPtr& channel);
    // Announces what is missing; false when the stream cannot be described
    // (it has no channel), so its packets cannot be written.
    bool ensure_stream(const command::StreamInfoPtr& stream);
    // The common part of the four description handlers; returns the Stream
    // part to complete, or null when the description is dropped.
    mediaproto::Stream* begin_stream(mediaproto::Msg& msg, const command::StreamInfo& stream, int type);
    // The id of a described stream, or false when it has none.
    bool stream_id(const command::StreamInfo& stream, std::uint32_t& id) const;
    bool fill_packet(mediaproto::MediaPacket* record, const command::MediaPacket& packet);
    void send_record(const mediaproto::Msg& msg);

    std::map<std::string, StreamTable> channels_;
    // Packet and group records are built in this one message, cleared each
    // time, so that its parts and payload buffer are reused.
    std::unique_ptr<mediaproto::Msg> media_;
};

}  // namespace zq::vornik::lumora
