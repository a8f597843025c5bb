/*
 * Runs ImageResampler on small pictures made by the ffmpeg program and checks what comes out
 * against ffmpeg's own conversion, expected geometries and error texts. A Rig joins one filter to
 * a Recorder; a test feeds it messages and then reads everything recorded in order. For a video
 * stream that order is channel, description, then pictures, which is why the tests look for the
 * description at a fixed index.
 */
#include "video/image_resampler.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "codec/testing/codec_media.h"
#include "codec/testing/pipeline.h"
#include "filter/testing/recorder.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "video/delegate_packet.h"

namespace zq::vornik::lumora {
namespace {

using testing::of_type;
using testing::Recorder;
using Options = std::vector<std::pair<std::string, std::string>>;

// Raw pictures of the ffmpeg test source in one pixel format, as the bytes
// of each picture.
std::vector<std::string> raw_pictures(const std::string& pix_fmt, int frames, const std::string& size = "64x48",
                                      const std::string& extra = "") {
    // The file is read into memory before this directory object goes out of scope.
    testing::TempDir dir;
    const std::string path = dir.file("pictures.raw");
    testing::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                 std::to_string(frames) + " " + extra + " -pix_fmt " + pix_fmt + " -f rawvideo '" + path + "'");
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> pictures;
    // Raw pictures have no headers and equal sizes, so an even split finds them: two of 64x48 in
    // yuv420p are 9216 bytes, 4608 each.
    const std::size_t each = all.size() / frames;
    for (int i = 0; i < frames; ++i) pictures.push_back(all.substr(i * each, each));
    return pictures;
}

// The time base 1/25 matches the 25 pictures a second, so dts goes up by one for each picture.
command::VideoStreamInfoPtr video_stream(int width, int height, AVPixelFormat format,
                                         boost::rational<int> sar = {1, 1}) {
    return new command::VideoStreamInfoImpl(new command::ChannelImpl("ch"), "cam", "", 0, {1, 25}, "", width,
                                            height, {25, 1}, sar, format);
}

// Only the picture with dts 0 is marked as a keyframe, which lets a test see that the flag is
// carried over.
command::MediaPacketPtr picture(const command::StreamInfoPtr& stream, const std::string& bytes, std::int64_t dts) {
    boost::intrusive_ptr<command::MediaPacketImpl> packet(
        new command::MediaPacketImpl(stream, bytes.size(), dts, dts == 0, 0));
    std::copy(bytes.begin(), bytes.end(), packet->mutable_data());
    return packet;
}

// Options are set in the constructor, before any picture can arrive, because the filter reads them
// at the first one. A Rig therefore serves one set of options.
struct Rig {
    boost::shared_ptr<ImageResampler> resampler = boost::make_shared<ImageResampler>();
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
    explicit Rig(const Options& options = {}) {
        for (const auto& [key, value] : options) resampler->set_option(key, value);
        resampler->connect(recorder);
    }
    void feed(const MessagePtr& message) { resampler->post(message); }
    std::vector<MessagePtr> seen() {
        // Both filters are drained before the record is read, so that it holds the results of
        // everything posted.
        testing::drain(resampler, recorder);
        return recorder->seen();
    }
};

TEST(ImageResamplerTest, ConvertsUyvyToYuv420pAsFfmpegDoes) {
    const auto uyvy = raw_pictures("uyvy422", 2);
    // Goes through uyvy422 first and then scales with the bicubic flag, so ffmpeg makes the same
    // conversion from the same input as the filter.
    const auto expected = raw_pictures("yuv420p", 2, "64x48", "-vf format=uyvy422,scale=flags=bicubic");
    const auto source = video_stream(64, 48, AV_PIX_FMT_UYVY422);
    Rig rig;
    rig.feed(picture(source, uyvy[0], 0));
    rig.feed(picture(source, uyvy[1], 1));
    const auto seen = rig.seen();
    // The channel, the description and two pictures.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].get(), source->channel().get());
    const auto* context = dynamic_cast<const details::ImageResamplerContext*>(seen[1].get());
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->width(), 64);
    EXPECT_EQ(context->height(), 48);
    EXPECT_EQ(context->pix_fmt(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(context->aspect(), boost::rational<int>(1, 1));
    // 4608 bytes a picture at 25 a second, 115200: the rate is in bytes, not bits.
    EXPECT_EQ(context->bitrate(), 64u * 48 * 3 / 2 * 25);
    EXPECT_EQ(context->channel(), source->channel());
    EXPECT_EQ(context->time_base(), source->time_base());
    EXPECT_EQ(context->codec(), "");
    const auto packets = of_type<command::MediaPacket>(seen);
    ASSERT_EQ(packets.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(packets[i]->stream().get(), context);
        EXPECT_EQ(packets[i]->dts(), i);
        EXPECT_EQ(packets[i]->is_keyframe(), i == 0);
        ASSERT_EQ(packets[i]->data().size(), expected[i].size());
        // The mean difference per byte must stay under two levels, which allows for rounding but
        // not for swapped planes or shifted rows.
        long difference = 0;
        for (std::size_t b = 0; b < expected[i].size(); ++b)
            difference += std::abs(int(packets[i]->data()[b]) - int(static_cast<std::uint8_t>(expected[i][b])));
        EXPECT_LT(difference / double(expected[i].size()), 2.0);
    }
}

// Options for one filter and the description they must lead to; pass_through also tells which kind
// of packet to expect.
struct GeometryCase {
    Options options;
    int width, height;
    boost::rational<int> sar;
    bool pass_through;
};

// Covers each way to choose a size, with rounding, crops and aspect. Width 33 gives height 33 * 3
// / 4 = 24 and is then rounded to 32. Width16 set to "0" still rounds 40 down to 32, because only
// its presence counts. The size " 48" and "+24" are read as numbers by atoi.
TEST(ImageResamplerTest, OptionsGiveTheOutputGeometry) {
    // Source: 64x48 yuv420p with square pixels unless the case says so.
    const std::vector<GeometryCase> cases = {
        {{{"width", "32"}}, 32, 24, {1, 1}, false},
        {{{"height", "24"}}, 32, 24, {1, 1}, false},
        {{{"width", "33"}}, 32, 24, {1, 1}, false},
        {{{"width", "40"}, {"height", "30"}, {"width16", "0"}}, 32, 30, {1, 1}, false},
        {{{"crop_left", "16"}, {"crop_right", "16"}}, 32, 48, {1, 1}, false},
        {{{"crop_top", "8"}, {"crop_bottom", "8"}, {"keep_dar", ""}, {"width", "32"}}, 32, 24, {1, 1}, false},
        {{{"width", "32"}, {"height", "48"}, {"keep_dar", ""}}, 32, 48, {2, 1}, false},
        {{{"width", " 48"}, {"height", "+24"}, {"sar", "2:3"}}, 48, 24, {2, 3}, false},
        {{{"sar", "6"}}, 64, 48, {6, 1}, false},
        {{}, 64, 48, {1, 1}, true},
        {{{"width", "64"}, {"height", "48"}}, 64, 48, {1, 1}, true},
        {{{"colorspace", "yuyv422"}}, 64, 48, {1, 1}, false},
    };
    const auto pictures = raw_pictures("yuv420p", 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // A new filter for each case, since the geometry is fixed by the first picture.
        Rig rig(c.options);
        const auto source = video_stream(64, 48, AV_PIX_FMT_YUV420P);
        rig.feed(picture(source, pictures[0], 0));
        const auto seen = rig.seen();
        ASSERT_EQ(seen.size(), 3u) << "case " << i;
        const auto* context = dynamic_cast<const details::ImageResamplerContext*>(seen[1].get());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->width(), c.width) << "case " << i;
        EXPECT_EQ(context->height(), c.height) << "case " << i;
        EXPECT_EQ(context->aspect(), c.sar) << "case " << i;
        EXPECT_EQ(rig.resampler->pass_through(), c.pass_through) << "case " << i;
        const auto* delegate = dynamic_cast<const details::DelegatePacket*>(seen[2].get());
        EXPECT_EQ(delegate != nullptr, c.pass_through) << "case " << i;
        const auto* out = dynamic_cast<const command::MediaPacket*>(seen[2].get());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->stream().get(), context);
        if (delegate) {
            // The same address shows that the pixels were wrapped and not copied.
            EXPECT_EQ(out->data().data(), delegate->packet()->data().data());
        } else {
            // The converted data must be exactly one picture without row padding, in the format
            // the description names.
            EXPECT_EQ(static_cast<int>(out->data().size()),
                      av_image_get_buffer_size(context->pix_fmt(), c.width, c.height, 1));
        }
    }
}

TEST(ImageResamplerTest, AnamorphicSourcePassesWithTryDelegate) {
    const auto pictures = raw_pictures("yuv420p", 1);
    // 64x48 with 3:2 pixels shows 2:1, as 96x48 square pixels do.
    const auto source = video_stream(64, 48, AV_PIX_FMT_YUV420P, {3, 2});
    // Both rounds ask for 96x48, which has the source's height and display ratio, so only the
    // differing pixel shape forces a conversion.
    for (const bool try_delegate : {false, true}) {
        Options options = {{"width", "96"}, {"height", "48"}};
        // The value "false" is deliberate here: the option works by being present, whatever it
        // says.
        if (try_delegate) options.emplace_back("try_delegate", "false");
        Rig rig(options);
        rig.feed(picture(source, pictures[0], 0));
        const auto seen = rig.seen();
        ASSERT_EQ(seen.size(), 3u);
        const auto* context = dynamic_cast<const details::ImageResamplerContext*>(seen[1].get());
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(rig.resampler->pass_through(), try_delegate);
        // Passing through keeps 64 columns of 3:2 pixels, while converting gives 96 square ones.
        EXPECT_EQ(context->width(), try_delegate ? 64 : 96);
        EXPECT_EQ(context->aspect(), try_delegate ? boost::rational<int>(3, 2) : boost::rational<int>(1, 1));
    }
}

TEST(ImageResamplerTest, CropTakesTheRightRectangle) {
    const auto pictures = raw_pictures("yuv420p", 1);
    const auto source = video_stream(64, 48, AV_PIX_FMT_YUV420P);
    // Leaves 64 - 32 = 32 columns and 48 - 16 = 32 rows, so nothing is scaled and the bytes can be
    // compared exactly.
    Rig rig(Options{{"crop_top", "8"}, {"crop_left", "16"}, {"crop_right", "16"}, {"crop_bottom", "8"}});
    rig.feed(picture(source, pictures[0], 0));
    const auto packets = of_type<command::MediaPacket>(rig.seen());
    ASSERT_EQ(packets.size(), 1u);
    const auto out = packets[0]->data();
    // 1536 bytes: 1024 of luma, which are compared below, and 256 for each chroma plane.
    ASSERT_EQ(out.size(), 32u * 32 * 3 / 2);
    // Same size and format after the crop: the luma rows are copied as they are.
    for (int row = 0; row < 32; ++row)
        for (int column = 0; column < 32; ++column)
            ASSERT_EQ(out[row * 32 + column], static_cast<std::uint8_t>(pictures[0][(row + 8) * 64 + column + 16]))
                << row << "," << column;
}

TEST(ImageResamplerTest, BadSettingsAreClearErrors) {
    const auto pictures = raw_pictures("yuv420p", 1);
    const auto source = video_stream(64, 48, AV_PIX_FMT_YUV420P);
    const auto packet = picture(source, pictures[0], 0);
    auto error_of = [&](const Options& options) -> std::string {
        Rig rig(options);
        try {
            // Called directly and not posted, so that an exception reaches this catch on the
            // test's own thread.
            rig.resampler->handler(static_cast<const command::MediaPacket*>(packet.get()));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(error_of({{"colorspace", "nonesuch"}}), "Cannot create sws context: ");
    // "abc" is read as width 0. The ratio 0/48 is valid, so the refusal comes from the scaler.
    EXPECT_EQ(error_of({{"width", "abc"}, {"height", "48"}}), "Cannot create sws context: ");
    // Here the ratio 0/0 fails before a scaler is asked for.
    EXPECT_EQ(error_of({{"width", "0"}, {"height", "0"}}), "bad rational: zero denominator");
    EXPECT_EQ(error_of({{"sar", "1:0"}}), "bad rational: zero denominator");
    // These two throw from std::stoi, whose text depends on the standard library, so only the
    // presence of an error is checked.
    EXPECT_NE(error_of({{"sar", "x:1"}}), "no error");
    EXPECT_NE(error_of({{"sar", "99999999999"}}), "no error");
    // -8 is already even, so rounding leaves it as it is for the sign check.
    EXPECT_EQ(error_of({{"width", "-8"}, {"height", "48"}}), "negative picture size");
    EXPECT_EQ(error_of({{"crop_top", "-2"}}), "crop outside the picture");
    // 40 + 24 uses up all 64 columns; a crop must leave at least one.
    EXPECT_EQ(error_of({{"crop_left", "40"}, {"crop_right", "24"}}), "crop outside the picture");
}

// Mixes audio with good, short and foreign video messages, and checks by position that only the
// right ones come out.
TEST(ImageResamplerTest, OtherStreamsPassAndBadPicturesAreDropped) {
    const auto pictures = raw_pictures("yuv420p", 1);
    const auto source = video_stream(64, 48, AV_PIX_FMT_YUV420P);
    const auto larger = video_stream(128, 96, AV_PIX_FMT_YUV420P);
    // Audio shares the source's channel but is no video stream, so it must come out as the same
    // objects that went in.
    const command::AudioStreamInfoPtr audio(new command::AudioStreamInfoImpl(
        source->channel(), "a", "", 0, {1, 48000}, "", 48000, 3, AV_SAMPLE_FMT_S16));
    const command::MediaPacketPtr sound(new command::MediaPacketImpl(audio, 400, 0, true, 0));
    Rig rig(Options{{"width", "32"}});
    rig.feed(new command::EndOfStream(source));  // before any picture: dropped
    rig.feed(audio);
    rig.feed(sound);
    rig.feed(picture(source, pictures[0], 0));
    rig.feed(picture(source, pictures[0].substr(0, 100), 1));  // short: dropped
    // The size in the stream description is enough to refuse it; the data length is not looked at.
    rig.feed(picture(larger, pictures[0], 2));                 // other geometry: dropped
    rig.feed(new command::EndOfStream(larger));                // not the source: dropped
    rig.feed(new command::EndOfStream(audio));
    rig.feed(new command::EndOfStream(source));
    const auto seen = rig.seen();
    // In order: the audio description, the sound, the channel, the video description, one
    // converted picture, and the ends of audio and video.
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].get(), audio.get());
    // Sent before any picture, so audio does not wait for the video set-up.
    EXPECT_EQ(seen[1].get(), sound.get());
    const auto* context = dynamic_cast<const details::ImageResamplerContext*>(seen[3].get());
    ASSERT_NE(context, nullptr);
    const auto* converted = dynamic_cast<const command::MediaPacket*>(seen[4].get());
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->dts(), 0);
    const auto* audio_end = dynamic_cast<const command::EndOfStream*>(seen[5].get());
    ASSERT_NE(audio_end, nullptr);
    EXPECT_EQ(audio_end->stream(), audio);
    const auto* video_end = dynamic_cast<const command::EndOfStream*>(seen[6].get());
    ASSERT_NE(video_end, nullptr);
    // The end must name the new description, since downstream was not given the source's.
    EXPECT_EQ(video_end->stream().get(), context);
}

}  // namespace
}  // namespace zq::vornik::lumora
