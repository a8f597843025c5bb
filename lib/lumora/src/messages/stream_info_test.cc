/*
 * Checks the text form and the accessors of stream and channel messages, and of the delegates that
 * wrap them. The fixture's channel has fixed values, so expected texts can be written out in full;
 * the one real start time is bracketed between two clock readings instead. Delegate tests wrap a
 * message and compare the two: values must match, but the wrapper must keep an identity of its
 * own. The last test counts buffer references to pin who holds the hardware frames.
 */
#include "messages/stream_info.h"

#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "messages/stream_info_delegate.h"
#include "messages/stream_info_impl.h"
#include "support/wall_clock.h"

namespace zq::vornik::lumora::command {
namespace {

// A channel with fixed values so that texts are exact.
class FixedChannel : public Channel {
public:
    std::int64_t start() const override { return 1234567; }
    boost::rational<int> time_base() const override { return {1, 1000000}; }
    std::string name() const override { return "main"; }
};

std::string text_of(const MessageBase& message) {
    std::ostringstream out;
    out << message;
    return out.str();
}

class StreamInfoTest : public ::testing::Test {
protected:
    ChannelPtr channel{new FixedChannel};
};

TEST_F(StreamInfoTest, PrintedTexts) {
    // The stream forms end with this text, except the data form, which prints no channel.
    const std::string ch = "channel(\"main\" 1234567 1/1000000)";
    struct Case {
        MessagePtr message;
        std::string text;
    };
    // The printed bitrate is the given number times eight: 500000 gives 4000000 and 16000 gives
    // 128000. The 0 expected for 0x20000000 follows from 32-bit arithmetic, as 536870912 * 8 is
    // 2^32, and width -1 is expected in its unsigned form, 4294967295.
    const Case cases[] = {
        {MessagePtr(new VideoStreamInfoImpl(channel, "v0", "h264", 500000, {1, 90000}, "", 1920,
                                            1080, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P)),
         "stream(V name=\"v0\" codec=\"h264\" yuv420p bitrate=4000000 timebase=1/90000 1920x1080 "
         "fps=25/1 aspect=1/1 " + ch + ")"},
        {MessagePtr(new VideoStreamInfoImpl(channel, "v1", "hevc", 0x20000000, {1, 25}, "abc", -1,
                                            720, {30000, 1001}, {16, 15}, AV_PIX_FMT_NV12)),
         "stream(V name=\"v1\" codec=\"hevc\" nv12 bitrate=0 timebase=1/25 extradatasize=3 "
         "4294967295x720 fps=30000/1001 aspect=16/15 " + ch + ")"},
        {MessagePtr(new AudioStreamInfoImpl(channel, "a0", "aac", 16000, {1, 48000}, "\x11\x90",
                                            48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP)),
         "stream(A name=\"a0\" codec=\"aac\" bitrate=128000 timebase=1/48000 extradatasize=2 "
         "48000Hz ssize=4 sample_fmt=\"fltp     32 \" stereo " + ch + ")"},
        {MessagePtr(new SubtitleStreamInfoImpl(channel, "s0", "dvb_subtitle", 0, {1, 1000}, "",
                                               720, 576, "")),
         "stream(S name=\"s0\" codec=\"dvb_subtitle\" timebase=1/1000 canvas=720x576 " + ch + ")"},
        {MessagePtr(new DataStreamInfoImpl(channel, "d0", "scte_35", 0, {1, 90000}, "", {})),
         "stream(D name=\"d0\" codec=\"scte_35\" timebase=1/90000\" info={})"},
        {MessagePtr(new DataStreamInfoImpl(channel, "d1", "scte_35", 0, {1, 90000}, "",
                                           {{"pid", "500"}})),
         "stream(D name=\"d1\" codec=\"scte_35\" timebase=1/90000\" info={\"pid\"=\"500\";})"},
        {channel, ch},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(*c.message), c.text);
}

TEST_F(StreamInfoTest, ChannelImplStartsNowInMicroseconds) {
    // The start must lie between these two readings, which tests a live clock value without
    // knowing it in advance.
    const std::int64_t before = now_us();
    const ChannelPtr made(new ChannelImpl("live"));
    const std::int64_t after = now_us();
    EXPECT_GE(made->start(), before);
    EXPECT_LE(made->start(), after);
    EXPECT_EQ(made->time_base(), boost::rational<int>(1, 1000000));
    // A channel is its own channel: the same object comes back, not a copy.
    EXPECT_EQ(made->channel(), made);
    EXPECT_EQ(text_of(*made),
              "channel(\"live\" " + std::to_string(made->start()) + " 1/1000000)");
}

TEST_F(StreamInfoTest, ChannelDelegateRenames) {
    // The wrapper answers its own name but passes start() through, so 1234567 comes from the
    // wrapped FixedChannel. Its channel() is the wrapper itself; returning the wrapped one would
    // lose the new name.
    const ChannelPtr renamed(new ChannelDelegate(channel, "backup"));
    EXPECT_EQ(renamed->name(), "backup");
    EXPECT_EQ(renamed->start(), 1234567);
    EXPECT_EQ(renamed->channel(), renamed);
}

TEST_F(StreamInfoTest, DelegatesAnswerWrappedValuesButAreOtherStreams) {
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = 64;
    const VideoStreamInfoPtr video(new VideoStreamInfoImpl(
        channel, "v", "h264", 100, {1, 90000}, "xy", 64, 48, {25, 1}, {4, 3}, AV_PIX_FMT_YUV420P,
        {{"lang", "eng"}}, parameters));
    // The caller's parameters are gone from here on and the pointer is null. The width check below
    // can therefore pass only if the message took its own copy when it was built.
    avcodec_parameters_free(&parameters);
    const VideoStreamInfoPtr wrapped(new VideoStreamInfoDelegate(video));
    EXPECT_EQ(text_of(*wrapped), text_of(*video));
    EXPECT_EQ(wrapped->metadata(), video->metadata());
    ASSERT_NE(wrapped->codec_parameters(), nullptr);
    EXPECT_EQ(wrapped->codec_parameters(), video->codec_parameters());
    EXPECT_EQ(wrapped->codec_parameters()->width, 64);
    // The wrapper counts as a different stream although its values match, so comparing stream()
    // tells the two apart, while the channel stays shared.
    EXPECT_NE(wrapped->stream(), video->stream());
    EXPECT_EQ(wrapped->stream(), wrapped);
    EXPECT_EQ(wrapped->channel(), video->channel());

    const AudioStreamInfoPtr audio(new AudioStreamInfoImpl(channel, "a", "mp2", 1, {1, 48000}, "",
                                                           48000, AV_CH_LAYOUT_MONO,
                                                           AV_SAMPLE_FMT_S16));
    const AudioStreamInfoPtr audio_wrap(new AudioStreamInfoDelegate(audio));
    // Neither number is passed in: one channel follows from the mono layout and two bytes from the
    // 16-bit sample format.
    EXPECT_EQ(audio_wrap->channel_count(), 1);
    EXPECT_EQ(audio_wrap->bytes_per_sample(), 2);
    EXPECT_EQ(audio->hw_frames(), nullptr);
    EXPECT_EQ(audio_wrap->hw_frames(), nullptr);

    const DataStreamInfoPtr data(new DataStreamInfoImpl(channel, "d", "bin", 0, {1, 1000}, "",
                                                        {{"k", "v"}}));
    const DataStreamInfoPtr data_wrap(new DataStreamInfoDelegate(data));
    EXPECT_EQ(data_wrap->info(), data->info());
    EXPECT_EQ(data_wrap->hw_frames(), nullptr);

    const SubtitleStreamInfoPtr subs(new SubtitleStreamInfoImpl(channel, "s", "ass", 0, {1, 1000},
                                                                "", 1, 2, "[Script Info]"));
    const SubtitleStreamInfoPtr subs_wrap(new SubtitleStreamInfoDelegate(subs));
    // "[Script Info]" is 13 characters: two brackets, ten letters and a space.
    EXPECT_EQ(subs_wrap->header().size(), 13u);
    EXPECT_EQ(subs_wrap->hw_frames(), nullptr);
}

TEST_F(StreamInfoTest, HardwareFramesReferenceIsKeptAndDropped) {
    AVBufferRef* buffer = av_buffer_alloc(16);
    ASSERT_NE(buffer, nullptr);
    {
        const VideoStreamInfoPtr video(new VideoStreamInfoImpl(channel, "v", "h264", 0, {1, 1}, "",
                                                               2, 2, {1, 1}, {1, 1},
                                                               AV_PIX_FMT_VAAPI, {}, nullptr,
                                                               buffer));
        ASSERT_NE(video->hw_frames(), nullptr);
        // Compares the data and not the references, since a second AVBufferRef to the same buffer
        // is a different object.
        EXPECT_EQ(video->hw_frames()->data, buffer->data);
        // One reference is the test's and one the message's: the constructor took its own instead
        // of adopting the caller's.
        EXPECT_EQ(av_buffer_get_ref_count(buffer), 2);
        const VideoStreamInfoPtr wrapped(new VideoStreamInfoDelegate(video));
        EXPECT_EQ(wrapped->hw_frames(), video->hw_frames());
    }
    // Back to the test's reference alone, as the message and its wrapper ended with the inner
    // block and released what they held.
    EXPECT_EQ(av_buffer_get_ref_count(buffer), 1);
    av_buffer_unref(&buffer);
}

}  // namespace
}  // namespace zq::vornik::lumora::command
