/*
 * Checks who owns what after a stream description is built. The tests cover FFmpeg parameters that
 * are copied, optional pointers that are left out, and values that are moved in. They go through
 * the abstract handles, as a filter would, and use real libavcodec allocations, so the deleters
 * run as well.
 */
#include "messages/stream_info_impl.h"

#include <cstring>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zq::vornik::lumora::command {
namespace {

// Frees the test's own parameters independently of the copy inside the description.
struct ParametersFree {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using Parameters = std::unique_ptr<AVCodecParameters, ParametersFree>;

Parameters make_parameters() {
    Parameters parameters(avcodec_parameters_alloc());
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = 64;
    parameters->height = 48;
    // libavcodec expects zeroed padding after extradata, and avcodec_parameters_free releases this
    // block, so it must come from the av_malloc family.
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE));
    // The third byte is zero, so the length is given and no string function is used.
    std::memcpy(parameters->extradata, "\x01\x64\x00\x1f", 4);
    // Counts the four real bytes and leaves out the padding.
    parameters->extradata_size = 4;
    return parameters;
}

TEST(StreamInfoImplTest, CodecParametersAreADeepCopy) {
    Parameters own = make_parameters();
    const VideoStreamInfoPtr video(new VideoStreamInfoImpl(new ChannelImpl("c"), "v", "h264", 0,
                                                           {1, 90000}, "", 64, 48, {25, 1}, {1, 1},
                                                           AV_PIX_FMT_YUV420P, {}, own.get()));
    // The source is changed and then freed after construction. A kept pointer would show 1920 or
    // freed memory, and a shallow copy would share the changed extradata byte.
    own->width = 1920;
    own->extradata[1] = 0x4d;
    own.reset();

    const AVCodecParameters* copy = video->codec_parameters();
    // The ASSERT forms stop the test here, before a null pointer is followed or too few bytes are
    // compared.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(copy->width, 64);
    EXPECT_EQ(copy->height, 48);
    ASSERT_EQ(copy->extradata_size, 4);
    // Byte 1 must still be 0x64 and not the 0x4d written into the source.
    EXPECT_EQ(std::memcmp(copy->extradata, "\x01\x64\x00\x1f", 4), 0);
}

TEST(StreamInfoImplTest, DescriptionsWithoutParametersAnswerNone) {
    const ChannelPtr channel(new ChannelImpl("c"));
    // Each raw pointer becomes a handle at once, so the array owns the four objects and frees them
    // at the end.
    const StreamInfoPtr described[] = {
        new VideoStreamInfoImpl(channel, "v", "h264", 0, {1, 1}, "", 2, 2, {1, 1}, {1, 1},
                                AV_PIX_FMT_YUV420P),
        new AudioStreamInfoImpl(channel, "a", "aac", 0, {1, 48000}, "", 48000, 3,
                                AV_SAMPLE_FMT_FLTP),
        new SubtitleStreamInfoImpl(channel, "s", "ass", 0, {1, 1000}, "", 0, 0, ""),
        new DataStreamInfoImpl(channel, "d", "scte_35", 0, {1, 90000}, "", {}),
    };
    for (const StreamInfoPtr& info : described) {
        // The stream name is added to the message to show which of the four failed.
        EXPECT_EQ(info->codec_parameters(), nullptr) << info->name();
        EXPECT_EQ(info->hw_frames(), nullptr) << info->name();
        // Compares handles, so it holds only if each description shares the one channel object.
        EXPECT_EQ(info->channel(), channel);
    }
}

TEST(StreamInfoImplTest, MovedInValuesAreTakenOverAndTheCallerIsLeftEmpty) {
    ChannelPtr channel(new ChannelImpl("c"));
    // Remembers the address, because the handle itself is given away below.
    const Channel* raw_channel = channel.get();
    // The long texts live on the heap, so moving them can hand over the buffer.
    std::string name = "video-with-a-name-longer-than-small-string-storage";
    std::string codec = "h264-codec-name-longer-than-small-string-storage";
    // The text begins with a zero byte, so without the length the string would be empty; 40 lies
    // within the literal's 41 characters.
    std::string extradata("\x00\x01\x00\x02 and more bytes beyond the short form", 40);
    StringMap metadata{{"language", "eng"}, {"title", "main"}};

    const VideoStreamInfoPtr video(new VideoStreamInfoImpl(
        std::move(channel), std::move(name), std::move(codec), 1000, {1, 90000},
        std::move(extradata), 64, 48, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P, std::move(metadata)));

    // Moving from a boost::intrusive_ptr leaves it null.
    EXPECT_EQ(channel, nullptr);
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(codec.empty());
    EXPECT_TRUE(extradata.empty());
    EXPECT_TRUE(metadata.empty());

    // The same address shows that the channel was passed on and not replaced.
    EXPECT_EQ(video->channel().get(), raw_channel);
    EXPECT_EQ(video->name(), "video-with-a-name-longer-than-small-string-storage");
    EXPECT_EQ(video->codec(), "h264-codec-name-longer-than-small-string-storage");
    // Checked before the indexing below, since a span does not check its bounds.
    ASSERT_EQ(video->extradata().size(), 40u);
    EXPECT_EQ(video->extradata()[0], 0);
    EXPECT_EQ(video->extradata()[3], 2);
    EXPECT_EQ(video->metadata().at("title"), "main");
    // The getter returns the 1000 that was passed in, not the 8000 that print() would show.
    EXPECT_EQ(video->bitrate(), 1000u);
    EXPECT_EQ(video->time_base(), boost::rational<int>(1, 90000));
}

}  // namespace
}  // namespace zq::vornik::lumora::command
