/*
 * Checks AVMediaPkt against hand-filled FFmpeg packets. The tests set AVPacket fields directly and
 * read them back through the accessors, then follow payload and stream references to see that they
 * are shared while the object lives and released with it. The last ones watch the block pool
 * through its usage counters. Those counters cover the whole process, so a test either compares
 * with a reading taken just before or runs in a process of its own.
 */
#include "codec/av_media_pkt.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "messages/channel.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora {
namespace {

using command::StreamInfoPtr;

// Each call makes a new description, so a test's reference counts are moved by that test alone.
StreamInfoPtr make_stream() {
    return new command::DataStreamInfoImpl(new command::ChannelImpl("ch"), "d", "bin", 0,
                                           {1, 90000}, "", {});
}

TEST(AVMediaPktTest, FreshPacketAnswersFromAnEmptyFFmpegPacket) {
    AVMediaPktPtr packet(new AVMediaPkt);
    EXPECT_EQ(packet->dts(), AV_NOPTS_VALUE);
    // pts and dts both start as AV_NOPTS_VALUE, so their difference cancels to 0.
    EXPECT_EQ(packet->pts_offset(), 0);
    EXPECT_TRUE(packet->data().empty());
    EXPECT_EQ(packet->duration(), 0u);
    EXPECT_FALSE(packet->is_keyframe());
    EXPECT_FALSE(packet->is_forced_keyframe());
    EXPECT_EQ(packet->stream(), nullptr);
}

TEST(AVMediaPktTest, AccessorsReadTheFFmpegPacket) {
    // The first four fields are written into the packet or its flags; the last three are the
    // answers expected.
    struct Case {
        std::int64_t dts, pts, duration;
        int flags;
        std::int64_t offset;
        std::uint32_t answered_duration;
        bool key;
    };
    // The wrapping row works out as 2^63 - 10 = 9223372036854775798, because AV_NOPTS_VALUE is the
    // lowest 64-bit integer. The last row stores 3 * 2^32 + 7 = 12884901895 and must read back as
    // 7.
    const Case cases[] = {
        {100, 103, 40, AV_PKT_FLAG_KEY, 3, 40, true},
        {-5, -5, 0, 0, 0, 0, false},
        // Only FFmpeg's key bit counts.
        {0, 0, 1, AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD, 0, 1, false},
        // A missing pts gives the plain (wrapping) difference.
        {10, AV_NOPTS_VALUE,  0, AV_PKT_FLAG_KEY,
         static_cast<std::int64_t>(static_cast<std::uint64_t>(AV_NOPTS_VALUE) - 10), 0, true},
        // Durations above 32 bits keep their low 32 bits.
        {0, 0, (std::int64_t{3} << 32) | 7, 0, 0, 7, false},
    };
    for (const Case& c : cases) {
        AVMediaPktPtr packet(new AVMediaPkt);
        packet->packet->dts = c.dts;
        packet->packet->pts = c.pts;
        packet->packet->duration = c.duration;
        packet->packet->flags = c.flags;
        EXPECT_EQ(packet->dts(), c.dts);
        EXPECT_EQ(packet->pts_offset(), c.offset) << c.dts << " " << c.pts;
        EXPECT_EQ(packet->duration(), c.answered_duration);
        EXPECT_EQ(packet->is_keyframe(), c.key);
    }
}

TEST(AVMediaPktTest, PayloadIsSharedWithTheSourcePacketNotCopied) {
    AVPacket* source = av_packet_alloc();
    // av_new_packet gives a reference-counted buffer, which av_packet_ref needs in order to share
    // the bytes; from a packet without one it would make a copy.
    ASSERT_EQ(av_new_packet(source, 5), 0);
    std::memcpy(source->data, "hello", 5);

    AVMediaPktPtr packet(new AVMediaPkt);
    ASSERT_EQ(av_packet_ref(packet->packet, source), 0);
    EXPECT_EQ(packet->data().data(), source->data);
    // Dropping the source first leaves the message's reference as the one holder of the buffer for
    // the checks below.
    av_packet_free(&source);

    // The packet's own reference keeps the bytes alive.
    ASSERT_EQ(packet->data().size(), 5u);
    EXPECT_EQ(std::memcmp(packet->data().data(), "hello", 5), 0);
}

TEST(AVMediaPktTest, StreamReferenceIsAnsweredThroughBothBasesAndReleased) {
    StreamInfoPtr stream = make_stream();
    const auto before = stream->ref_count();
    {
        AVMediaPktPtr packet(new AVMediaPkt);
        packet->stream_info = stream;
        // The FromStream base has to find the stream through the virtual stream() of the packet
        // class.
        const command::FromStream& from_stream = *packet;
        EXPECT_EQ(from_stream.stream(), stream);
        EXPECT_EQ(from_stream.channel(), stream->channel());
        EXPECT_GT(stream->ref_count(), before);

        std::ostringstream printed;
        printed << *packet;
        // rfind from position 0 can match at the start only, so this is a prefix test.
        EXPECT_EQ(printed.str().rfind("packet(dts=", 0), 0u) << printed.str();
    }
    EXPECT_EQ(stream->ref_count(), before);
}

TEST(AVMediaPktTest, DeletingThroughTheStreamBaseFreesEverything) {
    StreamInfoPtr stream = make_stream();
    const auto before = stream->ref_count();
    // A plain pointer, because the test deletes the object itself instead of leaving it to the
    // reference count.
    auto* packet = new AVMediaPkt;
    packet->stream_info = stream;
    ASSERT_EQ(av_new_packet(packet->packet, 100), 0);
    command::FromStream* base = packet;
    // The virtual destructor leads to ~AVMediaPkt and then to the class's own operator delete, so
    // the block goes back to the pool although the pointer has a base type.
    delete base;
    EXPECT_EQ(stream->ref_count(), before);
}

TEST(AVMediaPktTest, RecycledBlocksNeedNoNewChunks) {
    // Each packet dies at the end of its iteration, so one block serves all 200 and at least one
    // chunk exists afterwards. The first chunk has 32 blocks, enough for the 20 kept alive per
    // round below.
    for (int i = 0; i < 200; ++i) AVMediaPktPtr warm(new AVMediaPkt);
    const auto warmed = details::av_media_pkt_pool_usage();
    for (int round = 0; round < 50; ++round) {
        std::vector<AVMediaPktPtr> alive;
        for (int i = 0; i < 20; ++i) alive.emplace_back(new AVMediaPkt);
    }
    EXPECT_EQ(details::av_media_pkt_pool_usage().chunks, warmed.chunks);
}

// Chunks double from 32 blocks; a fresh process is needed to see the first
// ones, so the check runs in a re-executed child.
int chunk_growth_status() {
    // Gives 0 on success and a different code for each failed step, since the exit code is how the
    // child reports to its parent. The vector keeps every packet alive; a freed block would be
    // reused and delay the next chunk.
    std::vector<AVMediaPktPtr> alive;
    auto usage = [] { return details::av_media_pkt_pool_usage(); };
    // The counts below hold only if nothing in this process has used the pool yet.
    if (usage().chunks != 0) return 10;
    for (int i = 0; i < 32; ++i) alive.emplace_back(new AVMediaPkt);
    if (usage().chunks != 1 || usage().last_chunk_blocks != 32) return 11;
    // Packet 33 no longer fits and brings the chunk of 64. The two chunks hold 32 + 64 = 96, so
    // packet 97 is the one that brings the chunk of 128.
    alive.emplace_back(new AVMediaPkt);
    if (usage().chunks != 2 || usage().last_chunk_blocks != 64) return 12;
    while (alive.size() < 96) alive.emplace_back(new AVMediaPkt);
    if (usage().chunks != 2) return 13;
    alive.emplace_back(new AVMediaPkt);
    if (usage().chunks != 3 || usage().last_chunk_blocks != 128) return 14;
    return 0;
}

TEST(AVMediaPktDeathTest, ChunksDoubleFromThirtyTwoBlocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child with the status at once, without running static destructors.
    EXPECT_EXIT(std::_Exit(chunk_growth_status()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zq::vornik::lumora
