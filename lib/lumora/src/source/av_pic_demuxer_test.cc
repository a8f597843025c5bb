/*
 * Checks how a time text becomes a packet count and what messages whole runs send. The run tests
 * make their inputs with the ffmpeg command line or by hand in a temporary directory, connect a
 * RunRecorder behind the demuxer and post StartAll. The run works on another thread, so the
 * recorder guards its list with a mutex and the test sleeps on a condition variable until the
 * wanted message has come. Expected sizes count every message, including the channel, stream info
 * and end messages around the packets.
 */
#include "source/av_pic_demuxer.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "codec/av_media_pkt.h"
#include "codec/testing/codec_media.h"
#include "codec/testing/pipeline.h"
#include "messages/channel.h"
#include "messages/media_packet.h"

namespace zq::vornik::lumora {
namespace {

using testing::of_type;

// Keeps every message and wakes the test at the run's last one (Stop or
// StopAll); drops packets after the first `limit`.
class RunRecorder : public Filter {
public:
    explicit RunRecorder(std::size_t limit = 100000) : limit_(limit) {}
    // The end flag is set even when the list is full, so a small limit does not keep
    // wait_for_end() from returning.
    void default_handler(const MessageBase* message) override {
        std::lock_guard lock(mutex_);
        if (seen_.size() < limit_) seen_.emplace_back(message);
        ended_ = ended_ || dynamic_cast<const command::Stop*>(message) || dynamic_cast<const command::StopAll*>(message);
        changed_.notify_all();
    }
    // Sends StopAll down the same recording path, so a failed opening is stored and ends the wait
    // too.
    void handler(const command::StopAll* message) override { default_handler(message); }
    // Waits without a time limit, so it suits only runs that end with Stop or StopAll. The list is
    // copied under the lock, and the copy keeps the messages alive for the checks.
    std::vector<MessagePtr> wait_for_end() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
        return seen_;
    }
    // count must not exceed limit_: the list stops growing there and the wait would not end.
    std::vector<MessagePtr> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MessagePtr> seen_;
    bool ended_ = false;
};

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one demuxer to its end and returns what it sent. The local demuxer pointer has to live
// until the wait is over, because the worker itself holds only a weak one.
std::vector<MessagePtr> run(const std::string& uri, int fpsnum, int fpsden, const std::string& time) {
    auto demuxer = boost::make_shared<AVPicDemuxer>(uri, fpsnum, fpsden, time);
    demuxer->set_name("still");
    auto recorder = boost::make_shared<RunRecorder>();
    demuxer->connect(recorder);
    demuxer->post(command::shared_start_all());
    return recorder->wait_for_end();
}

TEST(AVPicDemuxerTest, PacketCounts) {
    struct Case {
        const char* time;
        int fpsnum, fpsden;
        std::int64_t count;
    };
    // The cases cover rounding up (12.5 to 13 and 299.7 to 300), the base 60 pieces, a negative
    // time held at 0, and trailing text after a number.
    for (const Case& c : {Case{"inf", 25, 1, 0}, Case{"0", 25, 1, 0}, Case{"10", 25, 1, 250},
                          Case{"10", 30000, 1001, 300}, Case{"0.5", 25, 1, 13}, Case{"1:30", 1, 1, 90},
                          Case{"1:00:00", 1, 1, 3600}, Case{"-3", 25, 1, 0}, Case{"2s", 25, 1, 50}})
        EXPECT_EQ(AVPicDemuxer::packet_count(c.time, c.fpsnum, c.fpsden), c.count) << c.time;
    // An empty text and an empty middle piece have no number to read, while 1e999 is a number too
    // large for a double; std::stod throws a different exception for each.
    EXPECT_THROW(AVPicDemuxer::packet_count("", 25, 1), std::invalid_argument);
    EXPECT_THROW(AVPicDemuxer::packet_count("1::2", 25, 1), std::invalid_argument);
    EXPECT_THROW(AVPicDemuxer::packet_count("1e999", 25, 1), std::out_of_range);
    EXPECT_THROW(AVPicDemuxer("a.png", 25, 0, "inf"), std::invalid_argument);
}

TEST(AVPicDemuxerTest, PictureBecomesAVideoStreamOfTheGivenLength) {
    testing::TempDir dir;
    const std::string path = dir.file("still.png");
    testing::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=64x48 -frames:v 1 '" + path + "'");
    const std::string picture = file_bytes(path);

    // 50/2 reduces to 25 frames per second, so half a second is 12.5 frames, rounded up to 13
    // packets.
    const auto seen = run(path, 50, 2, "0.5");
    // Channel and stream info come first, then 13 packets at indexes 2 to 14, then EndOfStream at
    // 15 and Stop at 16.
    ASSERT_EQ(seen.size(), 2u + 13 + 2);
    const auto* channel = dynamic_cast<const command::Channel*>(seen[0].get());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->name(), path);
    const auto* info = dynamic_cast<const command::VideoStreamInfo*>(seen[1].get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name(), "still");
    EXPECT_EQ(info->codec(), "png");
    EXPECT_EQ(info->width(), 64);
    EXPECT_EQ(info->height(), 48);
    EXPECT_EQ(info->pix_fmt(), AV_PIX_FMT_RGB24);
    EXPECT_EQ(info->fps(), boost::rational<int>(25, 1));
    // The time base is the inverse of the reduced frame rate, so timestamps count frames.
    EXPECT_EQ(info->time_base(), boost::rational<int>(1, 25));
    EXPECT_EQ(info->aspect(), boost::rational<int>(0, 1));
    // RGB24 takes three bytes per pixel: 64 * 48 * 3 = 9216 per picture, times 25 is 230400.
    EXPECT_EQ(info->bitrate(), 64u * 48 * 3 * 25);
    EXPECT_EQ(info->channel().get(), channel);
    for (int i = 0; i < 13; ++i) {
        const auto* packet = dynamic_cast<const AVMediaPkt*>(seen[2 + i].get());
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->dts(), i);
        EXPECT_EQ(packet->pts(), i);
        EXPECT_EQ(packet->stream().get(), info);
        // The packet equals the whole PNG file byte for byte, which shows that the picture is
        // passed on without being decoded.
        ASSERT_EQ(packet->data().size(), picture.size());
        EXPECT_EQ(std::memcmp(picture.data(), packet->data().data(), picture.size()), 0);
    }
    // All repetitions share the one read buffer.
    EXPECT_EQ(dynamic_cast<const AVMediaPkt*>(seen[2].get())->data().data(),
              dynamic_cast<const AVMediaPkt*>(seen[14].get())->data().data());
    const auto* end = dynamic_cast<const command::EndOfStream*>(seen[15].get());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->stream().get(), info);
    const auto* stop = dynamic_cast<const command::Stop*>(seen[16].get());
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->channel().get(), channel);
}

TEST(AVPicDemuxerTest, UnlimitedRunRepeatsUntilTheFilterGoes) {
    testing::TempDir dir;
    const std::string path = dir.file("still.jpg");
    testing::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=32x32 -frames:v 1 '" + path + "'");
    auto demuxer = boost::make_shared<AVPicDemuxer>(path, 25, 1, "inf");
    // The run has no end of its own, so the limit keeps the list from growing while the test
    // checks it.
    auto recorder = boost::make_shared<RunRecorder>(300);
    demuxer->connect(recorder);
    demuxer->post(command::shared_start_all());
    const auto seen = recorder->wait_for(300);
    const auto packets = of_type<command::MediaPacket>(seen);
    // Two of the 300 messages are the channel and the stream info. The other 298 are packets
    // numbered from 0, so the last has dts 297.
    ASSERT_EQ(packets.size(), 298u);
    EXPECT_EQ(packets.back()->dts(), 297);
    // FFmpeg's decoder for JPEG pictures is named mjpeg, and the stream info carries the decoder's
    // name.
    EXPECT_EQ(packets[0]->stream()->codec(), "mjpeg");
}

TEST(AVPicDemuxerTest, InputsThatAreNoPictureStopThePipeline) {
    testing::TempDir dir;
    const std::string sound = dir.file("tone.wav");
    testing::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=duration=0.2 '" + sound + "'");
    const std::string garbage = dir.file("garbage.png");
    std::ofstream(garbage) << "not a picture at all";
    // The missing file cannot be opened, the sound file opens but its first stream is not video,
    // and the third is text under a picture's name.
    for (const std::string& uri : {dir.file("missing.png"), sound, garbage}) {
        const auto seen = run(uri, 25, 1, "1");
        // StopAll is the only message: channel and stream info are sent after all the opening
        // checks, so a refused input does not announce anything.
        ASSERT_EQ(seen.size(), 1u) << uri;
        EXPECT_NE(dynamic_cast<const command::StopAll*>(seen[0].get()), nullptr) << uri;
    }
}

}  // namespace
}  // namespace zq::vornik::lumora
