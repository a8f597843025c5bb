/*
 * Checks that a packet view answers from its record, hands out the payload in place and reads
 * absent fields as their defaults. Both tests start from one minimal record and set only the
 * optional fields they are about.
 */
#include "transport/pb_media_packet.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "messages/channel.h"
#include "messages/stream_info_impl.h"
#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora::command {
namespace {

// Frame type, duration and offset stay unset, so that tests can observe their defaults. The
// negative dts is stored as its unsigned 64-bit equivalent.
boost::shared_ptr<mediaproto::Msg> packet_record() {
    auto msg = boost::make_shared<mediaproto::Msg>();
    msg->set_type(mediaproto::Msg::MediaPacket);
    auto* packet = msg->mutable_mediapacket();
    packet->set_stream_id(0);
    packet->set_dts(static_cast<std::uint64_t>(-3000));
    packet->set_data("abcd");
    return msg;
}

TEST(PBMediaPacketTest, AnswersFromTheRecordWithoutCopying) {
    const StreamInfoPtr stream(new DataStreamInfoImpl(ChannelPtr(new ChannelImpl("c")), "d", "bin", 0, {1, 90000},
                                                       "", {}));
    auto msg = packet_record();
    // The largest 32-bit value must come out as 4294967295, not as -1: the offset widens without a
    // sign.
    msg->mutable_mediapacket()->set_pts_offset(0xFFFFFFFFu);
    msg->mutable_mediapacket()->set_duration(1800);
    // The record is shared, not moved, because the address check below still needs msg.
    const MediaPacketPtr packet(new PBMediaPacket(msg, stream));
    EXPECT_EQ(packet->dts(), -3000);
    EXPECT_EQ(packet->pts_offset(), 0xFFFFFFFFll);
    EXPECT_EQ(packet->duration(), 1800u);
    EXPECT_EQ(packet->stream(), stream);
    ASSERT_EQ(packet->data().size(), 4u);
    // Equal addresses prove that the view points at the record's own bytes; equal contents would
    // not.
    EXPECT_EQ(static_cast<const void*>(packet->data().data()),
              static_cast<const void*>(msg->mediapacket().data().data()));
}

TEST(PBMediaPacketTest, FrameTypeAndDefaults) {
    const struct {
        const char* what;
        int frametype;  // -1: absent
        bool keyframe;
    } cases[] = {{"absent", -1, true}, {"I", mediaproto::I, true}, {"P", mediaproto::P, false}, {"B", mediaproto::B, false}};
    for (const auto& c : cases) {
        auto msg = packet_record();
        // Leaving the field untouched for -1 tests a truly absent frame type, which differs from
        // one explicitly set to I.
        if (c.frametype >= 0) msg->mutable_mediapacket()->set_frametype(static_cast<mediaproto::FrameType>(c.frametype));
        // A null stream is enough here, as none of the getters called below uses it.
        const MediaPacketPtr packet(new PBMediaPacket(msg, nullptr));
        EXPECT_EQ(packet->is_keyframe(), c.keyframe) << c.what;
        EXPECT_EQ(packet->duration(), 0u) << c.what;
        EXPECT_EQ(packet->pts_offset(), 0) << c.what;
    }
}

}  // namespace
}  // namespace zq::vornik::lumora::command
