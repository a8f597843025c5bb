/*
 * Checks a slice's initial state, its printed text, its dispatch and its ownership of what it
 * refers to. The fixture supplies one channel and builders for video streams at 1/90000, audio
 * streams at 1/48000 and small packets. Each builder returns a raw new object, and the conversion
 * to the smart pointer takes the first reference.
 */
#include "messages/gop_slice.h"

#include <gtest/gtest.h>

#include <sstream>

#include "messages/channel.h"
#include "messages/cue.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora::command {
namespace {

class GopSliceTest : public ::testing::Test {
protected:
    StreamInfoPtr make_video(const std::string& name) {
        return new VideoStreamInfoImpl(channel, name, "h264", 0, {1, 90000}, "", 1280, 720, {25, 1}, {1, 1},
                                       AV_PIX_FMT_YUV420P);
    }
    StreamInfoPtr make_audio(const std::string& name) {
        return new AudioStreamInfoImpl(channel, name, "aac", 0, {1, 48000}, "", 48000, 3, AV_SAMPLE_FMT_FLTP);
    }
    // The payload size, key-frame flag and zero pts offset are fixed, because these tests vary
    // just the stream and the dts.
    static MediaPacketPtr packet(const StreamInfoPtr& stream, std::int64_t dts) {
        return new MediaPacketImpl(stream, 4, dts, true, 0);
    }
    static std::string text(const GopSlice& slice) {
        std::ostringstream out;
        slice.print(out);
        return out.str();
    }

    ChannelPtr channel{new ChannelImpl("main")};
};

TEST_F(GopSliceTest, NewSliceIsEmptyWithZeroTimes) {
    const GopSlice slice;
    EXPECT_TRUE(slice.packets.empty());
    EXPECT_EQ(slice.ts, boost::rational<std::int64_t>(0, 1));
    EXPECT_EQ(slice.duration, boost::rational<std::int64_t>(0, 1));
    EXPECT_FALSE(slice.cue);
    EXPECT_FALSE(slice.discontinuity || slice.cue_out || slice.has_cue);
    EXPECT_EQ(text(slice), "GopSlice[{]");
}

TEST_F(GopSliceTest, PrintListsSortedStreamNamesThenEveryPacket) {
    const auto video = make_video("v");
    const auto audio = make_audio("a");
    GopSlice slice;
    // Seconds use each stream's own time base: 93600 / 90000 = 1.04 and -24000 / 48000 = -0.5.
    // Packets keep their given order, while the names are sorted, so "a" comes before "v" in the
    // braces.
    slice.packets = {packet(video, 90000), packet(audio, 48000), packet(video, 93600), packet(audio, -24000)};
    EXPECT_EQ(text(slice), "GopSlice[{a,v} v:90000/1, a:48000/1, v:93600/1.04, a:-24000/-0.5]");
}

TEST_F(GopSliceTest, PrintNamesEachStreamOnceWhenTwoDescriptionsShareAName) {
    GopSlice slice;
    // Two separate stream objects: names are merged by their text, not by stream identity.
    slice.packets = {packet(make_video("v"), 0), packet(make_video("v"), 45000)};
    EXPECT_EQ(text(slice), "GopSlice[{v} v:0/0, v:45000/0.5]");
}

TEST_F(GopSliceTest, DispatchesAsItsOwnType) {
    struct Taker : HandlerBase, Handler<GopSlice> {
        void handler(const GopSlice* slice) override { got = slice; }
        void default_handler(const MessageBase*) override { ++others; }
        const GopSlice* got = nullptr;
        int others = 0;
    } taker;
    const boost::intrusive_ptr<GopSlice> slice(new GopSlice);
    slice->dispatch(&taker);
    EXPECT_EQ(taker.got, slice.get());
    EXPECT_EQ(taker.others, 0);

    // Without a Handler<GopSlice>, the same message has to end in default_handler.
    struct Ignorer : HandlerBase {
        void default_handler(const MessageBase*) override { ++others; }
        int others = 0;
    } ignorer;
    slice->dispatch(&ignorer);
    EXPECT_EQ(ignorer.others, 1);
}

TEST_F(GopSliceTest, LastHandleReleasesPacketsAndCue) {
    const auto video = make_video("v");
    MediaPacketPtr held_packet = packet(video, 0);
    CuePtr held_cue(new CutCue(video, 0, true));
    {
        boost::intrusive_ptr<GopSlice> slice(new GopSlice);
        slice->packets.push_back(held_packet);
        slice->cue = held_cue;
        slice->has_cue = true;
        // One reference is held by the local handle and one by the slice. Leaving the block
        // destroys the slice, which must bring both counts back to 1.
        EXPECT_EQ(held_packet->ref_count(), 2);
        EXPECT_EQ(held_cue->ref_count(), 2);
    }
    EXPECT_EQ(held_packet->ref_count(), 1);
    EXPECT_EQ(held_cue->ref_count(), 1);
}

}  // namespace
}  // namespace zq::vornik::lumora::command
