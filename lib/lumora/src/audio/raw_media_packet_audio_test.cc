/*
 * Builds raw audio packets by hand and checks that they keep their samples, report the fixed
 * values and cope with an empty buffer.
 */
#include "audio/raw_media_packet_audio.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora {
namespace {

TEST(RawMediaPacketAudioTest, OwnsACopyOfItsSamples) {
    const command::ChannelPtr channel(new command::ChannelImpl("ch"));
    const command::AudioStreamInfoPtr stream(new command::AudioStreamInfoImpl(
        channel, "a", "", 0, {1, 48000}, "", 48000, 3, AV_SAMPLE_FMT_S16));
    std::vector<std::uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8};
    const boost::intrusive_ptr<const details::RawMediaPacketAudio> packet(
        new details::RawMediaPacketAudio(stream, samples, 960));
    // Overwrites the source after construction; a packet that merely pointed at it would now read
    // zeros.
    samples.assign(samples.size(), 0);
    ASSERT_EQ(packet->data().size(), 8u);
    EXPECT_EQ(packet->data()[0], 1);
    EXPECT_EQ(packet->data()[7], 8);
    EXPECT_NE(packet->data().data(), samples.data());
    EXPECT_EQ(packet->dts(), 960);
    EXPECT_EQ(packet->duration(), 0u);
    EXPECT_EQ(packet->pts_offset(), 0);
    EXPECT_TRUE(packet->is_keyframe());
    EXPECT_EQ(packet->stream(), stream);
    // The constructor takes no channel, so this one has to come from the stream.
    EXPECT_EQ(packet->channel(), channel);
    std::ostringstream printed;
    packet->print(printed);
    EXPECT_NE(printed.str().find("size=8"), std::string::npos);

    // Without samples the packet is still valid and simply reports a size of 0.
    const boost::intrusive_ptr<const details::RawMediaPacketAudio> empty(
        new details::RawMediaPacketAudio(stream, {}, 0));
    EXPECT_EQ(empty->data().size(), 0u);
}

}  // namespace
}  // namespace zq::vornik::lumora
