/*
 * Checks packets and frames: their printed text, payload ownership, pooling, delegation and
 * decoding order. Test doubles for the channel and the packet let each case choose its own start,
 * time base, dts and flags, while the real classes are used where memory handling matters.
 * Expected texts append the fixture stream's own printed text. The ordering cases mix time bases
 * and channel starts, with sums small enough to check by hand.
 */
#include "messages/media_packet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "messages/media_frame.h"
#include "messages/media_packet_delegate.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora::command {
namespace {

// The start counts in ticks of time_base: 1000000 at 1/1000000 and 1 at 1/1 both mean 1 s.
class FixedChannel : public Channel {
public:
    FixedChannel(std::string name, std::int64_t start, boost::rational<int> time_base)
        : name_(std::move(name)), start_(start), time_base_(time_base) {}
    std::int64_t start() const override { return start_; }
    boost::rational<int> time_base() const override { return time_base_; }
    std::string name() const override { return name_; }

private:
    std::string name_;
    std::int64_t start_;
    boost::rational<int> time_base_;
};

// A packet with every value chosen by the test.
class TestPacket : public MediaPacket {
public:
    // The payload is size zero bytes, as the tests that use it look at its length and address but
    // not its content.
    TestPacket(StreamInfoPtr stream, std::int64_t dts, std::int64_t offset, std::uint32_t duration,
               bool key, std::size_t size)
        : stream_(std::move(stream)), dts_(dts), offset_(offset), duration_(duration), key_(key),
          payload_(size) {}
    std::int64_t dts() const override { return dts_; }
    Bytes data() const override { return {payload_.data(), payload_.size()}; }
    std::uint32_t duration() const override { return duration_; }
    std::int64_t pts_offset() const override { return offset_; }
    bool is_keyframe() const override { return key_; }
    StreamInfoPtr stream() const override { return stream_; }

private:
    StreamInfoPtr stream_;
    std::int64_t dts_, offset_;
    std::uint32_t duration_;
    bool key_;
    std::vector<std::uint8_t> payload_;
};

std::string text_of(const MessageBase& message) {
    std::ostringstream out;
    out << message;
    return out.str();
}

StreamInfoPtr data_stream(const ChannelPtr& channel, boost::rational<int> time_base) {
    return new DataStreamInfoImpl(channel, "d", "bin", 0, time_base, "", {});
}

class PacketTest : public ::testing::Test {
protected:
    // Must precede stream, which is initialised from it.
    ChannelPtr channel{new FixedChannel("c", 0, {1, 1000000})};
    StreamInfoPtr stream = data_stream(channel, {1, 90000});
    std::string stream_text = text_of(*stream);
};

TEST_F(PacketTest, PrintedTexts) {
    struct Case {
        std::int64_t dts, offset;
        std::uint32_t duration;
        bool key;
        std::size_t size;
        std::string text;
    };
    // At 1/90000, dts 90000 plus offset 3600 gives pts 93600, or 1.040 s. A duration of 0 is left
    // out of the text. Durations print with three significant digits in general notation, so 3600
    // shows as 0.04 and 90000000, which is 1000 s, as 1e+03.
    const Case cases[] = {
        {90000, 3600, 0, true, 10, "packet(dts=90000[1.000] pts=93600[1.040] I size=10 "},
        {-3000, 0, 3600, false, 0, "packet(dts=-3000[-0.033] pts=-3000[-0.033] duration=3600[0.04] P size=0 "},
        {0, 0, 90000000, false, 1, "packet(dts=0[0.000] pts=0[0.000] duration=90000000[1e+03] P size=1 "},
    };
    for (const auto& c : cases) {
        const TestPacket packet(stream, c.dts, c.offset, c.duration, c.key, c.size);
        EXPECT_EQ(text_of(packet), c.text + stream_text + ")");
    }
}

TEST_F(PacketTest, ImplOwnsPaddedZeroedPayload) {
    const MediaPacketImplPtr packet(new MediaPacketImpl(stream, 5, 100, true, 20));
    EXPECT_EQ(packet->data().size(), 5u);
    const auto* bytes = packet->data().data();
    // Reads past size() on purpose: 5 payload bytes and 64 bytes of padding must all be zero.
    EXPECT_TRUE(std::all_of(bytes, bytes + 5 + MediaPacketImpl::kPadding, [](auto b) { return b == 0; }));
    std::memcpy(packet->mutable_data(), "hello", 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data().data()), 5), "hello");
    // dts 100 plus offset 20.
    EXPECT_EQ(packet->pts(), 120);
    // MediaPacketImpl stores no duration and inherits the default of 0.
    EXPECT_EQ(packet->duration(), 0u);
    EXPECT_EQ(packet->channel(), channel);
}

TEST_F(PacketTest, ImplAllocationFailureThrowsAndReleasesStream) {
    const int before = stream->ref_count();
    // Adding 64 bytes of padding to this size would wrap around to a small number, so it must be
    // refused before the allocation.
    EXPECT_THROW(new MediaPacketImpl(stream, std::numeric_limits<std::uint64_t>::max() - 8, 0,
                                     false, 0),
                 std::bad_alloc);
    // This size does not wrap, so here the allocation itself has to fail.
    EXPECT_THROW(new MediaPacketImpl(stream, std::uint64_t{1} << 62, 0, false, 0), std::bad_alloc);
    // An unchanged count shows that the half-built packets gave their stream references back.
    EXPECT_EQ(stream->ref_count(), before);
}

TEST_F(PacketTest, PoolRecyclesBlocks) {
    EXPECT_GE(packet_pool_block_size(), sizeof(SubtitlePacket));
    const void* first = nullptr;
    {
        MediaPacketImplPtr packet(new MediaPacketImpl(stream, 1, 0, false, 0));
        first = packet.get();
    }
    // The pool hands out the most recently freed block first, so the new packet lands at the old
    // address. Another pool allocation in between would break this.
    MediaPacketImplPtr again(new MediaPacketImpl(stream, 1, 0, false, 0));
    EXPECT_EQ(again.get(), first);
}

TEST_F(PacketTest, SubtitlePacketHoldsSubtitle) {
    boost::intrusive_ptr<SubtitlePacket> packet(new SubtitlePacket(stream, sizeof(AVSubtitle), 7));
    EXPECT_FALSE(packet->is_keyframe());
    EXPECT_EQ(packet->pts_offset(), 0);
    // The AVSubtitle lives inside the payload itself, which is why the packet was created with
    // exactly its size.
    auto* subtitle = reinterpret_cast<AVSubtitle*>(packet->mutable_data());
    subtitle->num_rects = 1;
    // The packet's destructor releases these through avsubtitle_free, so they must come from
    // FFmpeg's allocator, not from new or malloc.
    subtitle->rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    subtitle->rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    subtitle->rects[0]->text = av_strdup("hello");
    packet.reset();  // frees the rects too (checked by the sanitizer build)
}

TEST_F(PacketTest, DelegatesForwardOrOverride) {
    const MediaPacketPtr inner(new TestPacket(stream, 10, 5, 3, true, 4));
    const MediaPacketPtr forward(new MediaPacketDelegate(inner));
    // Equal text covers dts, pts, key flag, size, duration and stream in one comparison.
    EXPECT_EQ(text_of(*forward), text_of(*inner));
    EXPECT_EQ(forward->stream(), stream);
    EXPECT_EQ(dynamic_cast<const MediaPacketDelegate&>(*forward).packet(), inner);

    const StreamInfoPtr other = data_stream(channel, {1, 1000});
    const boost::intrusive_ptr<const Delegate> own(new Delegate(inner, other, 77, true));
    EXPECT_EQ(own->dts(), 77);
    EXPECT_EQ(own->stream(), other);
    // The offset still comes from the wrapped packet, so the pts follows the new dts: 77 + 5 = 82.
    EXPECT_EQ(own->pts_offset(), 5);
    EXPECT_EQ(own->duration(), 3u);
    EXPECT_TRUE(own->is_keyframe());
    EXPECT_TRUE(own->mark());
    // The same address: the delegate shares the wrapped packet's payload instead of copying it.
    EXPECT_EQ(own->data().data(), inner->data().data());
}

TEST(PacketOrder, AcrossStreamsAndChannels) {
    const ChannelPtr early(new FixedChannel("a", 1000000, {1, 1000000}));  // starts at 1 s
    const ChannelPtr late(new FixedChannel("b", 3, {1, 1}));               // starts at 3 s
    const StreamInfoPtr video = data_stream(early, {1, 90000});
    const StreamInfoPtr audio = data_stream(early, {1, 48000});
    const StreamInfoPtr other = data_stream(late, {1, 1000});
    auto p = [](const StreamInfoPtr& s, std::int64_t dts) {
        return MediaPacketPtr(new TestPacket(s, dts, 0, 0, false, 0));
    };
    struct Case {
        MediaPacketPtr a, b;
        bool less, greater;
    };
    // Each pair is checked with both predicates; equal times must give false for both. 89999 ticks
    // at 1/90000 fall just short of the 1 s that 48000 ticks at 1/48000 make. In the last case the
    // first dts is so large that multiplying it by the other time base would overflow 64 bits.
    const Case cases[] = {
        {p(video, 1), p(video, 2), true, false},
        {p(video, 2), p(video, 2), false, false},
        {p(audio, 5), p(audio, 4), false, true},
        {p(video, 90000), p(audio, 48000), false, false},     // both 1 s
        {p(video, 89999), p(audio, 48000), true, false},
        {p(audio, 48001), p(video, 90000), false, true},
        {p(video, 90000), p(other, 0), true, false},          // 1+1 s vs 3+0 s
        {p(video, 90000 * 2), p(other, 0), false, false},     // 3 s each
        {p(other, 1), p(video, 90000 * 2), false, true},
        {p(video, std::numeric_limits<std::int64_t>::max() / 2), p(audio, 1), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dts_less(c.a, c.b), c.less) << c.a->dts() << " vs " << c.b->dts();
        EXPECT_EQ(dts_greater(c.a, c.b), c.greater) << c.a->dts() << " vs " << c.b->dts();
    }

    // With the channel starts added, these decode at 3 s, 2 s, 1 s and 2.5 s, so the sorted order
    // is video 0, audio, video 135000, other.
    std::vector<MediaPacketPtr> mixed = {p(other, 0), p(audio, 48000), p(video, 0), p(video, 135000)};
    std::sort(mixed.begin(), mixed.end(), dts_less);
    EXPECT_EQ(mixed[0]->stream(), video);
    EXPECT_EQ(mixed[1]->stream(), audio);
    EXPECT_EQ(mixed[2]->dts(), 135000);
    EXPECT_EQ(mixed[3]->stream(), other);
}

TEST_F(PacketTest, FramePrintsTwoSpacesBeforeStream) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_GRAY8;
    frame->width = 4;
    frame->height = 4;
    // Format, width and height must be set before this call, which sizes the buffers from them.
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    frame->pts = 45000;
    const MediaFramePtr plain(new MediaFrame(stream, frame));
    // Set after the first clone was made, so plain keeps a duration of 0 and prints none, while
    // timed prints 3600.
    frame->pkt_duration = 3600;
    const MediaFramePtr timed(new MediaFrame(stream, frame));
    EXPECT_EQ(plain->frame()->data[0], frame->data[0]);  // same data, new reference
    // The original goes away before the remaining checks, which therefore rely on the messages'
    // own references.
    av_frame_free(&frame);
    EXPECT_EQ(plain->pts(), 45000);
    // One space follows the pts bracket and another is written before the stream in every case,
    // hence two in a row with or without a duration.
    EXPECT_EQ(text_of(*plain), "frame(pts=45000[0.500]  " + stream_text + ")");
    EXPECT_EQ(text_of(*timed), "frame(pts=45000[0.500] duration=3600[0.04]  " + stream_text + ")");
}

}  // namespace
}  // namespace zq::vornik::lumora::command
