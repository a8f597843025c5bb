#include "source/av_demuxer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

extern "C" {
#include <libavutil/avutil.h>
}

#include "codec/av_media_pkt.h"
#include "source/testing/media_fixtures.h"
#include "utility/logger.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::all_of;
using testing::Collector;
using testing::count_of;

bool has_stop(const std::vector<MessagePtr>& messages) { return count_of<command::Stop>(messages) > 0; }

struct DemuxerUnderTest {
    boost::shared_ptr<AVDemuxer> demuxer;
    boost::shared_ptr<Collector> out = boost::make_shared<Collector>();
};

DemuxerUnderTest start(const DemuxerSettings& settings, std::function<void()> on_message = {}) {
    DemuxerUnderTest run;
    run.out->on_message = std::move(on_message);
    run.demuxer = boost::make_shared<AVDemuxer>(settings);
    run.demuxer->set_name("cam");
    run.demuxer->connect(run.out);
    send_start_all(run.demuxer);
    return run;
}

std::vector<command::MediaPacketPtr> packets_of(const std::vector<MessagePtr>& messages, const std::string& stream) {
    std::vector<command::MediaPacketPtr> out;
    for (const auto& packet : all_of<command::MediaPacket>(messages)) {
        if (packet->stream()->name() == stream) out.push_back(packet);
    }
    return out;
}

class AVDemuxerTest : public ::testing::Test {
protected:
    utility::testing::TempDir dir;
};

struct FileCase {
    const char* file;
    std::string (*make)(const std::string&);
    const char* video_codec;
    const char* audio_codec;
};

// Every fixture reads to its end: the channel, one description per stream
// in stream order, every packet pointed at its description with rising
// decoding times, then the stream ends in stream order and the Stop.
TEST_F(AVDemuxerTest, ReadsEachFileThroughTheFilters) {
    const FileCase cases[] = {
        {"in.mp4", testing::make_mp4, "h264", "aac"},
        {"in.flv", testing::make_flv, "flv", "aac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = c.make(dir.file(c.file));
        DemuxerUnderTest run = start(DemuxerSettings(path));
        ASSERT_TRUE(run.out->wait(has_stop));
        const auto seen = run.out->seen();

        const auto channel = all_of<command::Channel>(seen);
        ASSERT_EQ(channel.size(), 1u);
        EXPECT_EQ(channel[0]->name(), path);  // no channel name: the uri
        const auto videos = all_of<command::VideoStreamInfo>(seen);
        const auto audios = all_of<command::AudioStreamInfo>(seen);
        ASSERT_EQ(videos.size(), 1u);
        ASSERT_EQ(audios.size(), 1u);
        EXPECT_EQ(videos[0]->name(), "cam.v.0");
        EXPECT_EQ(audios[0]->name(), "cam.a.0");
        EXPECT_EQ(videos[0]->codec(), c.video_codec);
        EXPECT_EQ(audios[0]->codec(), c.audio_codec);
        EXPECT_EQ(videos[0]->width(), 160);
        EXPECT_EQ(videos[0]->height(), 120);
        EXPECT_EQ(videos[0]->fps(), boost::rational<int>(25));
        EXPECT_EQ(videos[0]->aspect(), boost::rational<int>(1));
        EXPECT_NE(videos[0]->codec_parameters(), nullptr);
        // Compressed AAC is announced as interleaved 16-bit whatever the
        // decoder reports.
        EXPECT_EQ(audios[0]->sample_fmt(), AV_SAMPLE_FMT_S16);
        EXPECT_EQ(audios[0]->channel_count(), 1);

        const auto video = packets_of(seen, "cam.v.0");
        EXPECT_EQ(video.size(), 25u);
        EXPECT_FALSE(packets_of(seen, "cam.a.0").empty());
        ASSERT_FALSE(video.empty());
        EXPECT_TRUE(video.front()->is_keyframe());
        EXPECT_EQ(video.front()->stream().get(), videos[0].get());
        EXPECT_NE(dynamic_cast<const AVMediaPkt*>(video.front().get()), nullptr);
        for (std::size_t i = 1; i < video.size(); ++i) EXPECT_LT(video[i - 1]->dts(), video[i]->dts());

        // The ending: stream ends in stream order, then one Stop, nothing after.
        ASSERT_GE(seen.size(), 3u);
        const auto* end_a = dynamic_cast<const command::EndOfStream*>(seen[seen.size() - 3].get());
        const auto* end_b = dynamic_cast<const command::EndOfStream*>(seen[seen.size() - 2].get());
        ASSERT_TRUE(end_a && end_b);
        EXPECT_NE(end_a->stream()->name(), end_b->stream()->name());
        EXPECT_TRUE(dynamic_cast<const command::Stop*>(seen.back().get()));
        EXPECT_EQ(count_of<command::Stop>(seen), 1u);
    }
}

// Program 2 of a two-program TS: program 1's streams are discarded but still
// counted, the placeholders take the channel, PID and program metadata, and
// only program 2's packets come out.
TEST_F(AVDemuxerTest, KeepsTheChosenProgramAndNamesStreamsByPid) {
    const std::string path = testing::make_two_program_ts(dir.file("two.ts"));
    DemuxerSettings settings(path);
    settings.channel_name = "news";
    settings.stream_name_template = "{{channel}}-{{type}}{{#}}-{{stream_id}}-{{program.SERVICE_NAME}}{{stream.none}}";
    settings.programs = {2};
    DemuxerUnderTest run = start(settings);
    ASSERT_TRUE(run.out->wait(has_stop));
    const auto seen = run.out->seen();

    std::vector<std::string> names;
    for (const auto& stream : all_of<command::StreamInfo>(seen)) {
        if (dynamic_cast<const command::EndOfStream*>(stream.get()) == nullptr) names.push_back(stream->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"news-v1-258-second", "news-a1-259-second"}));
    EXPECT_EQ(count_of<command::Channel>(seen), 1u);
    EXPECT_EQ(packets_of(seen, "news-v1-258-second").size(), 25u);
    EXPECT_FALSE(packets_of(seen, "news-a1-259-second").empty());
    EXPECT_EQ(count_of<command::MediaPacket>(seen),
              packets_of(seen, "news-v1-258-second").size() + packets_of(seen, "news-a1-259-second").size());
    EXPECT_EQ(count_of<command::EndOfStream>(seen), 2u);
    EXPECT_EQ(count_of<command::Stop>(seen), 1u);
}

// With every program kept, the Stop comes once per program (the channel is
// one message, which a receiver takes once).
TEST_F(AVDemuxerTest, AnnouncesTheChannelOncePerAcceptedProgram) {
    const std::string path = testing::make_two_program_ts(dir.file("two.ts"));
    DemuxerUnderTest run = start(DemuxerSettings(path));
    ASSERT_TRUE(run.out->wait([](const auto& seen) { return count_of<command::Stop>(seen) == 2; }));
    const auto seen = run.out->seen();
    EXPECT_EQ(count_of<command::Channel>(seen), 1u);
    EXPECT_EQ(all_of<command::VideoStreamInfo>(seen).size(), 2u);
    EXPECT_EQ(count_of<command::EndOfStream>(seen), 4u);
}

TEST_F(AVDemuxerTest, ShiftMovesTheInputToZero) {
    // A TS starts at 1.4 s on its 90 kHz clock.
    const std::string path = testing::make_two_program_ts(dir.file("two.ts"));
    DemuxerSettings settings(path);
    settings.shift = true;
    settings.programs = {1};
    DemuxerUnderTest run = start(settings);
    ASSERT_TRUE(run.out->wait(has_stop));
    const auto packets = all_of<command::MediaPacket>(run.out->seen());
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front()->dts(), 0);
    for (const auto& packet : packets) {
        ASSERT_NE(packet->dts(), AV_NOPTS_VALUE);
        EXPECT_GE(packet->dts(), -packet->stream()->time_base().denominator());  // within a second of 0
        EXPECT_LT(packet->dts(), 2 * packet->stream()->time_base().denominator());
    }
}

// Loop mode replays the stored first pass, each round later by the first
// pass's length plus one 25th of a second; the replay ends with the filter.
TEST_F(AVDemuxerTest, LoopReplaysTheFirstPassShiftedInTime) {
    const std::string path = testing::make_mp4(dir.file("in.mp4"));
    DemuxerSettings settings(path);
    settings.loop = true;
    DemuxerUnderTest run = start(settings);
    ASSERT_TRUE(run.out->wait([](const auto& seen) { return count_of<command::MediaPacket>(seen) >= 300; }));
    run.demuxer.reset();
    const auto seen = run.out->seen();
    EXPECT_EQ(count_of<command::Stop>(seen), 0u);
    const auto video = packets_of(seen, "cam.v.0");
    ASSERT_GE(video.size(), 50u);
    const auto time_base = video[0]->stream()->time_base();
    // Round two repeats round one at a fixed distance.
    const std::int64_t distance = video[25]->dts() - video[0]->dts();
    for (std::size_t i = 0; i < 25; ++i) {
        EXPECT_EQ(video[25 + i]->dts() - video[i]->dts(), distance) << i;
        EXPECT_EQ(video[25 + i]->data().size(), video[i]->data().size());
    }
    // One second of input plus 1/25 s, give or take the last packet's place.
    EXPECT_GT(distance, time_base.denominator() / time_base.numerator() * 9 / 10);
    EXPECT_LT(distance, time_base.denominator() / time_base.numerator() * 12 / 10);
}

TEST_F(AVDemuxerTest, AFailedOpenSendsOnlyTheStop) {
    DemuxerUnderTest run = start(DemuxerSettings(dir.file("missing.ts")));
    ASSERT_TRUE(run.out->wait(has_stop));
    const auto seen = run.out->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(dynamic_cast<const command::Stop&>(*seen[0]).channel()->name(), dir.file("missing.ts"));
}

// A peer that accepts and never sends: without the time-out the run would
// block for ever; with it the open gives up, and the Stop follows.
TEST_F(AVDemuxerTest, TimeOutInterruptsASilentSource) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const std::string log_path = dir.file("demuxer.log");
    utility::logger::reopen(log_path.c_str());
    utility::logger::set_level("avdemuxer", utility::logger::NOTICE);
    utility::Reactor::instance();  // this thread runs the timers
    DemuxerSettings settings("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    settings.timeout_ms = 300;
    DemuxerUnderTest run = start(settings, [] { utility::wakeup_reactor(); });
    ASSERT_TRUE(utility::testing::run_until([&] { return has_stop(run.out->seen()); }, 15000));
    EXPECT_TRUE(run.demuxer->interrupted());
    EXPECT_EQ(run.out->seen().size(), 1u);
    utility::logger::flush();
    const std::string log = utility::testing::read_file(log_path);
    EXPECT_NE(log.find("AVDemuxer interrupted"), std::string::npos) << log;
    EXPECT_NE(log.find("Open input error, err="), std::string::npos) << log;
    ::close(listener);
}

// Options reach FFmpeg (a later value wins) and are logged with secrets masked.
TEST_F(AVDemuxerTest, OptionsAreAppliedAndSecretsMaskedInTheLog) {
    const std::string path = testing::make_two_program_ts(dir.file("two.ts"));
    const std::string log_path = dir.file("options.log");
    utility::logger::reopen(log_path.c_str());
    utility::logger::set_level("avdemuxer", utility::logger::NOTICE);
    auto demuxer = boost::make_shared<AVDemuxer>(DemuxerSettings(path));
    auto out = boost::make_shared<Collector>();
    demuxer->connect(out);
    demuxer->set_option("headers", "Authorization: Bearer t0ps3cret\r\n");
    demuxer->set_option("passphrase", "s3same0pen");
    demuxer->set_option("probesize", "1");
    demuxer->set_option("probesize", "5000000");
    EXPECT_EQ(demuxer->options().at("probesize"), "5000000");
    send_start_all(demuxer);
    ASSERT_TRUE(out->wait([](const auto& seen) { return count_of<command::Stop>(seen) == 2; }));
    EXPECT_EQ(all_of<command::VideoStreamInfo>(out->seen()).size(), 2u);
    utility::logger::flush();
    const std::string log = utility::testing::read_file(log_path);
    EXPECT_EQ(log.find("t0ps3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3same0pen"), std::string::npos) << log;
    EXPECT_NE(log.find("Setting demuxer option: [headers] => ***"), std::string::npos) << log;
    EXPECT_NE(log.find("Setting demuxer option: [probesize] => 5000000"), std::string::npos) << log;
}

// Configured programs of which the input has none end the process.
TEST_F(AVDemuxerTest, NoneOfTheConfiguredProgramsPresentEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = testing::make_two_program_ts(dir.file("two.ts"));
    EXPECT_EXIT(
        {
            DemuxerSettings settings(path);
            settings.programs = {5};
            DemuxerUnderTest run = start(settings);
            run.out->wait(has_stop);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace zq::vornik::lumora
