/*
 * Runs the decoder filter on real clips and on garbage and looks at what it sends. DecoderRig
 * posts a channel, a description and packets to the filter, waits with drain() and reads what the
 * Recorder received. The decoding tests share H.264 clips made with the ffmpeg tool, one of them
 * with a raw decode as reference. The error tests feed undecodable PNG packets, and where the
 * process is expected to end they run in a child. A filter ignores message objects it has had
 * before, so each rig needs freshly demuxed packets.
 */
#include "codec/av_video_decoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "codec/testing/codec_media.h"
#include "codec/testing/control_client.h"
#include "codec/testing/pipeline.h"
#include "messages/media_frame.h"
#include "messages/media_packet_impl.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace zq::vornik::lumora {
namespace {

using testing::DemuxedVideo;
using testing::Recorder;

// One yuv420p picture of 64x48: 3072 luma bytes and two chroma planes of 768, together 4608.
constexpr std::size_t kPictureBytes = 64 * 48 * 3 / 2;

// Joins one decoder to one recorder. The recorder keeps everything since the rig was made, so a
// second run() also returns the messages of the first.
struct DecoderRig {
    explicit DecoderRig(boost::shared_ptr<AVVideoDecoder> made) : decoder(std::move(made)) {
        decoder->set_name("vdec");
        decoder->connect(recorder);
        // Receivers skip a message they had before, so a channel sent again
        // is only seen on the output itself.
        decoder->output_signal().connect([this](const MessageBase* message) {
            // Counts each sending, which shows how often a decoder was opened.
            if (dynamic_cast<const command::Channel*>(message)) ++channels_sent;
        });
    }
    // Posts the description and the packets, then the end of the stream.
    std::vector<MessagePtr> run(const DemuxedVideo& video, std::size_t first = 0,
                                bool end = true) {
        // The order matters: packets that come before their description are dropped by the
        // decoder.
        decoder->post(MessagePtr(video.channel));
        decoder->post(MessagePtr(video.info));
        for (std::size_t i = first; i < video.packets.size(); ++i)
            decoder->post(MessagePtr(video.packets[i]));
        if (end) decoder->post(MessagePtr(new command::EndOfStream(video.info)));
        // The filter works on its own thread, so results are read only after the drain.
        testing::drain(decoder, recorder);
        return recorder->seen();
    }
    boost::shared_ptr<AVVideoDecoder> decoder;
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
    // Atomic because the signal fires on the sending thread while the test reads the count from
    // its own.
    std::atomic<int> channels_sent{0};
};

// Metadata checking is off and no hardware device is named; tests that need either construct the
// decoder themselves.
boost::shared_ptr<AVVideoDecoder> make_decoder(bool pass_frames = false, std::string codec = "",
                                               bool wait_for_key_frame = false,
                                               bool reset_on_errors = false, int threshold = 5) {
    return boost::make_shared<AVVideoDecoder>(false, threshold, std::move(codec), pass_frames, "",
                                              wait_for_key_frame, reset_on_errors);
}

// Encodes the clip once for the whole suite; every test demuxes it again to get new message
// objects.
class AVVideoDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testing::TempDir;
        // B-frames, so decoding order and picture order differ.
        testing::make_video(dir->file("gop10.mp4"), "-c:v libx264 -g 10 -bf 2 -pix_fmt yuv420p");
        // The reference pictures come from the ffmpeg tool's own decode, in display order and
        // without padding.
        testing::run("ffmpeg -nostdin -y -loglevel error -i '" + dir->file("gop10.mp4") +
                     "' -f rawvideo -pix_fmt yuv420p '" + dir->file("gop10.yuv") + "'");
    }
    static void TearDownTestSuite() { delete dir; }

    // Packets arrive in decoding order, which B-frames make different from display order. Sorted,
    // their times are those of the pictures as they come out.
    static std::vector<std::int64_t> sorted_pts(const DemuxedVideo& video) {
        std::vector<std::int64_t> times;
        for (const auto& packet : video.packets) times.push_back(packet->pts());
        std::sort(times.begin(), times.end());
        return times;
    }

    static testing::TempDir* dir;
};

testing::TempDir* AVVideoDecoderTest::dir = nullptr;

TEST_F(AVVideoDecoderTest, RawPicturesMatchFFmpegsOwnDecodeAndSkipTimeZero) {
    const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
    ASSERT_EQ(video.packets.size(), 25u);
    DecoderRig rig(make_decoder());
    const auto seen = rig.run(video);

    // Channel, own description, pictures, end of stream, in that order.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), MessagePtr(video.channel));
    const auto described = testing::of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(described.size(), 1u);
    const auto& info = described[0];
    EXPECT_EQ(seen[1], MessagePtr(info));
    EXPECT_EQ(info->name(), "vdec");
    EXPECT_EQ(info->codec(), "");
    EXPECT_EQ(info->width(), 64);
    EXPECT_EQ(info->height(), 48);
    EXPECT_EQ(info->pix_fmt(), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(info->time_base(), video.info->time_base());
    // 4608 bytes a picture times 25 pictures a second gives 115200.
    EXPECT_EQ(info->bitrate(), kPictureBytes * 25);
    EXPECT_EQ(info->channel(), video.channel);
    const auto end = testing::of_type<command::EndOfStream>(seen);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(seen.back(), MessagePtr(end[0]));
    // The end names the decoder's own description, not the incoming one.
    EXPECT_EQ(end[0]->stream(), command::StreamInfoPtr(info));

    std::ifstream raw(dir->file("gop10.yuv"), std::ios::binary);
    const std::vector<char> reference((std::istreambuf_iterator<char>(raw)), {});
    ASSERT_EQ(reference.size(), 25 * kPictureBytes);

    // The first picture is timed 0 and is not sent as a raw packet.
    const auto pictures = testing::of_type<command::MediaPacket>(seen);
    const auto times = sorted_pts(video);
    // The count of 24 and the shift by one below rest on the first picture being timed exactly 0.
    ASSERT_EQ(times.front(), 0);
    ASSERT_EQ(pictures.size(), 24u);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Sent picture i is decoded picture i + 1, in the list of times as well as in the
        // reference file.
        EXPECT_EQ(pictures[i]->dts(), times[i + 1]);
        EXPECT_EQ(pictures[i]->pts_offset(), 0);
        EXPECT_TRUE(pictures[i]->is_keyframe());
        EXPECT_EQ(pictures[i]->stream(), command::StreamInfoPtr(info));
        ASSERT_EQ(pictures[i]->data().size(), kPictureBytes);
        EXPECT_EQ(std::memcmp(pictures[i]->data().data(), reference.data() + (i + 1) * kPictureBytes,
                              kPictureBytes),
                  0)
            << "picture " << i + 1;
    }
    // Each packet queued a time and each picture took one out, including the picture at time 0
    // that was not sent.
    EXPECT_EQ(rig.decoder->pending_timestamps(), 0u);
}

TEST_F(AVVideoDecoderTest, PassedFramesKeepEveryPictureAndItsTimestamp) {
    const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
    DecoderRig rig(make_decoder(true));
    const auto frames = testing::of_type<command::MediaFrame>(rig.run(video));
    // One more than in raw mode, because passed frames are not filtered by their time.
    ASSERT_EQ(frames.size(), 25u);
    const auto times = sorted_pts(video);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]->frame()->best_effort_timestamp, times[i]);
        EXPECT_EQ(frames[i]->frame()->width, 64);
    }
}

TEST_F(AVVideoDecoderTest, DecoderNamesFromConfigurationOrStream) {
    // An empty name leaves the choice to the stream's codec; the others have to lead to a working
    // H.264 decoder as well.
    for (const char* name : {"", "h264", "x264", "libx264"}) {
        // Each filter gets message objects of its own.
        const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
        DecoderRig rig(make_decoder(false, name));
        EXPECT_EQ(testing::of_type<command::MediaPacket>(rig.run(video)).size(), 24u) << name;
    }
}

TEST_F(AVVideoDecoderTest, WaitingForAKeyFrameStartsAtTheNextGroup) {
    const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
    // The clip must have its second key frame at packet 10 and none from 3 to 9, or the count
    // below would mean something else.
    ASSERT_TRUE(video.packets[10]->is_keyframe());
    for (std::size_t i = 3; i < 10; ++i) ASSERT_FALSE(video.packets[i]->is_keyframe());
    DecoderRig rig(make_decoder(true, "", true));
    const auto frames = testing::of_type<command::MediaFrame>(rig.run(video, 3));
    // Packets 3 to 9 are dropped while no decoder is open, and packets 10 to 24 give 15 pictures.
    ASSERT_EQ(frames.size(), 15u);
    EXPECT_EQ(frames.front()->frame()->best_effort_timestamp, video.packets[10]->pts());
}

TEST_F(AVVideoDecoderTest, OtherStreamsAndStrayMessagesSendNothing) {
    const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
    {
        // A description of another name is ignored, so are its packets.
        DecoderRig rig(make_decoder());
        // Set before anything is posted, since the name is compared when the description arrives.
        // With that refused, the packets and the end of stream belong to no known stream.
        rig.decoder->input_name = "other";
        EXPECT_TRUE(rig.run(video).empty());
    }
    {
        // Packets before any description, an end of another stream, a stop.
        const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
        DecoderRig rig(make_decoder());
        // Without a description these packets open no decoder, so not even the channel is sent.
        for (const auto& packet : video.packets) rig.decoder->post(MessagePtr(packet));
        const DemuxedVideo second = testing::demux_video(dir->file("gop10.mp4"), "second");
        // A description alone sends nothing; channel and output description wait for a packet and
        // a picture.
        rig.decoder->post(MessagePtr(video.info));
        // Same clip, but another description object, so the end is not taken as that of the
        // current stream.
        rig.decoder->post(MessagePtr(new command::EndOfStream(second.info)));
        rig.decoder->post(MessagePtr(new command::Stop(video.channel)));
        testing::drain(rig.decoder, rig.recorder);
        EXPECT_TRUE(rig.recorder->seen().empty());
    }
}

TEST_F(AVVideoDecoderTest, StopDropsTheDescriptionAndTheNextPicturePublishesAgain) {
    const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
    DecoderRig rig(make_decoder(true));
    // No end of stream, so nothing flushes the decoder before the stop frees it.
    rig.run(video, 0, false);
    rig.decoder->post(MessagePtr(new command::Stop(video.channel)));
    // A filter skips message objects it had before: the second run brings
    // new ones.
    const auto seen = rig.run(testing::demux_video(dir->file("gop10.mp4")));
    const auto described = testing::of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(described.size(), 2u);
    // The stop cleared the first description, so a new object is published although the stream
    // looks the same.
    EXPECT_NE(described[0], described[1]);
    // One for each opening of the decoder: the first run, and the second after the stop.
    EXPECT_EQ(rig.channels_sent, 2);
    // Without the end of stream the first run's last pictures stay inside
    // the freed decoder: the second run gives all 25.
    EXPECT_GE(testing::of_type<command::MediaFrame>(seen).size(), 25u + 1);
}

TEST_F(AVVideoDecoderTest, AspectChangeMidStreamPublishesANewDescription) {
    // Two coded sequences in one stream: square pixels, then 2:1.
    for (const char* sar : {"1", "2"})
        testing::make_video(dir->file(std::string("sar") + sar + ".h264"),
                            std::string("-vf setsar=") + sar + " -c:v libx264 -bf 0 -g 5", "64x48",
                            25, "0.4");
    // Raw H.264 streams carry their parameter sets inline, so joining the files makes the aspect
    // change in the middle of one stream.
    testing::run("cat '" + dir->file("sar1.h264") + "' '" + dir->file("sar2.h264") + "' > '" +
                 dir->file("both.h264") + "'");
    // The same stream runs with and without metadata checking, each time with a decoder and
    // messages of its own.
    for (const bool check : {true, false}) {
        const DemuxedVideo video = testing::demux_video(dir->file("both.h264"));
        DecoderRig rig(boost::make_shared<AVVideoDecoder>(check, 5, "", true, "", false, false));
        const auto seen = rig.run(video);
        const auto described = testing::of_type<command::VideoStreamInfo>(seen);
        // Each part lasts 0.4 s at 25 pictures a second, so 10 + 10 = 20 pictures come out with
        // checking on or off.
        EXPECT_EQ(testing::of_type<command::MediaFrame>(seen).size(), 20u);
        if (!check) {
            EXPECT_EQ(described.size(), 1u);
            continue;
        }
        ASSERT_EQ(described.size(), 2u);
        EXPECT_EQ(described[0]->aspect(), boost::rational<int>(1, 1));
        EXPECT_EQ(described[1]->aspect(), boost::rational<int>(2, 1));
        EXPECT_EQ(described[1]->name(), "vdec");
        EXPECT_EQ(described[1]->width(), 64);
        EXPECT_EQ(described[1]->time_base(), described[0]->time_base());
        EXPECT_EQ(described[1]->channel(), described[0]->channel());
        // The pictures after the change belong to the new description.
        EXPECT_EQ(testing::of_type<command::MediaFrame>(seen).back()->stream(),
                  command::StreamInfoPtr(described[1]));
    }
}

TEST_F(AVVideoDecoderTest, ControlRequestsAnswerTheQueueAndResetTheDecoder) {
    DecoderRig rig(make_decoder(true));
    // Answered before any packet, so the queue is empty and no decoder is open.
    const std::string idle = testing::control_request(*rig.decoder, "GET", "/module/vdec/size");
    EXPECT_EQ(idle.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << idle;
    EXPECT_EQ(testing::body_of(idle), "0");

    // One thread and B-frames: the decoder holds pictures back.
    rig.decoder->set_option("threads", "1");
    const DemuxedVideo video = testing::demux_video(dir->file("gop10.mp4"));
    // Only the description is needed to accept packets; the decoder takes the channel from it.
    rig.decoder->post(MessagePtr(video.info));
    for (std::size_t i = 0; i < 6; ++i) rig.decoder->post(MessagePtr(video.packets[i]));
    testing::drain(rig.decoder, rig.recorder);
    // Six packets went in, so what has not come out is still inside the decoder. The size request
    // has to report the same number, as each picture removes one queued time.
    const std::size_t held = 6 - testing::of_type<command::MediaFrame>(rig.recorder->seen()).size();
    // If the decoder held nothing back, the reset below would have nothing to flush.
    ASSERT_GT(held, 0u);
    EXPECT_EQ(testing::body_of(testing::control_request(*rig.decoder, "GET", "/module/vdec/size")),
              std::to_string(held));

    // A reset flushes: the held pictures come out.
    const std::string reset = testing::control_request(*rig.decoder, "GET", "/module/vdec/reset");
    EXPECT_EQ(reset.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reset;
    EXPECT_EQ(testing::body_of(reset), "");
    // The request only queues the reset, so its effect is looked at after a drain.
    testing::drain(rig.decoder, rig.recorder);
    EXPECT_EQ(testing::of_type<command::MediaFrame>(rig.recorder->seen()).size(), 6u);
    EXPECT_EQ(rig.decoder->pending_timestamps(), 0u);

    // An unknown command, a known one with the wrong method and a path outside /module/ all have
    // to end in the same 404.
    for (const auto& [method, path] : {std::pair{"GET", "/module/vdec/other"},
                                       std::pair{"POST", "/module/vdec/size"},
                                       std::pair{"GET", "/vdec/size"}}) {
        const std::string answer = testing::control_request(*rig.decoder, method, path);
        EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not found\r\n", 0), 0u) << method << path << answer;
        EXPECT_NE(answer.find("X-Lumora-Module: vdec\r\n"), std::string::npos) << answer;
    }
}

// Garbage for a still-picture codec fails in the decoder itself.
DemuxedVideo garbage_png(int count, const DemuxedVideo* same_stream = nullptr) {
    DemuxedVideo video;
    // The decoder recognises its stream by the description object, so further packets for a
    // running decoder must carry the same one.
    if (same_stream) {
        video.channel = same_stream->channel;
        video.info = same_stream->info;
    } else {
        video.channel = new command::ChannelImpl("channel");
        video.info = new command::VideoStreamInfoImpl(video.channel, "video", "png", 0, {1, 25}, "",
                                                      64, 48, {25, 1}, {1, 1}, AV_PIX_FMT_RGB24);
    }
    for (int i = 0; i < count; ++i) {
        AVMediaPktPtr packet(new AVMediaPkt);
        av_new_packet(packet->packet, 32);
        // The fill does not begin with the PNG signature, so the decoder rejects every packet.
        std::memset(packet->packet->data, 0x5a, 32);
        // Times start at 1, since raw pictures timed 0 or before are not sent anyway.
        packet->packet->pts = packet->packet->dts = i + 1;
        packet->packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_info = video.info;
        video.packets.push_back(packet);
    }
    return video;
}

// Three rejected packets meet the threshold of 3 with resets off. The check is called directly
// instead of waiting for the timer, and exit code 7 would mean that the process survived it. A
// single codec thread lets errors show up without the delay of frame threading.
TEST(AVVideoDecoderDeathTest, TooManyDecoderErrorsEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DecoderRig rig(make_decoder(false, "", false, false, 3));
            rig.decoder->set_option("threads", "1");
            rig.run(garbage_png(3), 0, false);
            rig.decoder->check_errors();
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "");
}

// At construction the error count is 0, and 0 >= 0 already meets the threshold, so code 7 is not
// reached.
TEST(AVVideoDecoderDeathTest, AThresholdOfZeroEndsTheProcessAtConstruction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            make_decoder(false, "", false, false, 0);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "");
}

// The name is looked up when the first packet opens the decoder, so one packet is enough. The
// message must name the stream's codec, png.
TEST(AVVideoDecoderDeathTest, AnUnknownDecoderEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DecoderRig rig(make_decoder(false, "no-such-decoder"));
            rig.run(garbage_png(1), 0, false);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "Cannot find decoder for png");
}

// Like the decoder name, the device is first needed at opening. Its name must show up in the error
// output.
TEST(AVVideoDecoderDeathTest, AnUnknownHardwareDeviceEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DecoderRig rig(boost::make_shared<AVVideoDecoder>(false, 5, "", false, "no-such-device",
                                                              false, false));
            rig.run(garbage_png(1), 0, false);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "no-such-device");
}

TEST(AVVideoDecoderErrorsTest, ErrorsBelowTheLimitAndResetsKeepDecoding) {
    // The threshold is 3 as in the death test, but with resets on the same three errors must leave
    // the process running.
    DecoderRig rig(make_decoder(false, "", false, true, 3));
    rig.decoder->set_option("threads", "1");
    const DemuxedVideo garbage = garbage_png(3);
    // Opens the first decoder, which accounts for the first of the two channel messages expected
    // below.
    rig.run(garbage, 0, false);
    // At the limit with resets on: the decoder is reset on the worker and
    // the next packet opens a new one, which announces the channel again.
    rig.decoder->check_errors();
    // Lets the posted reset run before the next packet, which then finds no decoder open.
    testing::drain(rig.decoder, rig.recorder);
    // Made for the same description; with one of its own the packet would be ignored as another
    // stream's.
    rig.decoder->post(MessagePtr(garbage_png(1, &garbage).packets[0]));
    testing::drain(rig.decoder, rig.recorder);
    EXPECT_EQ(rig.channels_sent, 2);
    // Below the limit nothing happens.
    rig.decoder->check_errors();
    testing::drain(rig.decoder, rig.recorder);
    // The earlier check zeroed the counts and only one bad packet followed, so 1 < 3 and the
    // decoder stays open.
    EXPECT_EQ(rig.channels_sent, 2);
}

}  // namespace
}  // namespace zq::vornik::lumora
