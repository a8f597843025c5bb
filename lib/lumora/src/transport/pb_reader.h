#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <memory>

#include <boost/shared_ptr.hpp>

#include "filter/filter.h"
#include "messages/channel.h"
#include "messages/control.h"
#include "messages/stream_info.h"
#include "transport/record_check.h"
#include "transport/record_reassembler.h"

namespace mediaproto {
class Msg;
class MediaPacket;
}

namespace zq::vornik::lumora {

// Turns a record stream, arriving as byte chunks of any size, back into
// pipeline messages: channel announcements and stream descriptions as views
// over the decoded records, packets and groups of pictures as ordinary
// messages, a Stop for a Stop record. Every other message passes through.
//
// The bytes come from peers over TCP and HTTP, so nothing in them may end
// the process or make it reserve memory on their word: a record that cannot
// be used is dropped with an ERROR record and reading goes on.
class PbReader : public Filter, public Handler<command::DumbData>, public Handler<command::Stop> {
public:
    PbReader();
    ~PbReader() override;

    void handler(const command::DumbData* chunk) override;
    // The byte source ended: a partial record is dropped, the tables stay.
    void handler(const command::Stop* stop) override;
    void default_handler(const MessageBase* message) override;

    // Reassembles and decodes; every record completed is emitted before this
    // returns. Null or empty input is ignored.
    void feed(const std::uint8_t* data, std::size_t size);

    // Set before the first chunk: every channel announced, and every stream
    // described, is put under this channel name whatever the records say.
    void set_channel_name(std::string name) { channel_name_ = std::move(name); }
    const std::optional<std::string>& channel_name() const { return channel_name_; }

    // Longer bodies are refused and skipped; never above what protobuf parses.
    void set_max_record_size(std::uint64_t bytes) { reassembler_ = RecordReassembler(bytes); }
    std::uint64_t max_record_size() const { return reassembler_.max_body(); }
    // Higher stream ids are refused, which bounds the stream table.
    void set_max_stream_id(std::uint32_t id) { max_stream_id_ = id; }
    std::uint32_t max_stream_id() const { return max_stream_id_; }

private:
    void decode(const std::uint8_t* body, std::size_t size);
    void on_start(const boost::shared_ptr<mediaproto::Msg>& record);
    void on_stop();
    void on_stream(const boost::shared_ptr<mediaproto::Msg>& record);
    void on_packet(const mediaproto::MediaPacket& packet);
    void on_gop_slice(const mediaproto::Msg& record);
    // The description a packet names, or null (with an ERROR record) when
    // its id is beyond the table or was never described.
    command::StreamInfoPtr described_stream(std::uint32_t stream_id) const;

    RecordReassembler reassembler_;
    std::optional<std::string> channel_name_;
    std::unordered_map<std::string, command::ChannelPtr> channels_;
    std::vector<command::StreamInfoPtr> streams_;
    std::uint32_t max_stream_id_ = kDefaultMaxStreamId;
    // Packets and groups are copied out of the record, so their records are
    // parsed into this one message, whose parts and buffers are reused.
    std::unique_ptr<mediaproto::Msg> scratch_;
};

}  // namespace zq::vornik::lumora
