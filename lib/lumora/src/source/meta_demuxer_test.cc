#include "source/meta_demuxer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "source/testing/media_fixtures.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::all_of;
using testing::count_of;

// Two files with the same layout, read in turn: one channel for the whole
// life, every run's descriptions ahead of its packets, each packet pointed at
// the description last announced under its name, the runs' Stops passed on
// and their stream ends held back.
TEST(MetaDemuxerTest, CyclesOverItsUrisAsOneEndlessInput) {
    utility::testing::TempDir dir;
    const std::string first = testing::make_mp4(dir.file("a.mp4"));
    const std::string second = testing::make_flv(dir.file("b.flv"));
    const std::string log_path = dir.file("meta.log");
    utility::logger::reopen(log_path.c_str());
    utility::logger::set_level("metademuxer", utility::logger::NOTICE);

    DemuxerSettings settings(first);
    settings.channel_name = "tv";
    auto meta = boost::make_shared<MetaDemuxer>(settings, std::vector<std::string>{first, second});
    meta->set_name("src");
    auto out = boost::make_shared<testing::Collector>();
    meta->connect(out);
    send_start_all(meta);
    ASSERT_TRUE(out->wait([](const auto& seen) { return count_of<command::Stop>(seen) >= 3; }));
    const auto seen = out->seen();
    meta.reset();

    EXPECT_EQ(count_of<command::Channel>(seen), 1u);
    EXPECT_EQ(count_of<command::EndOfStream>(seen), 0u);
    // Run by run: descriptions, then packets, then the Stop.
    std::vector<std::string> codecs;
    std::map<std::string, const command::StreamInfo*> last;
    std::size_t packets_in_run = 0;
    std::vector<std::size_t> run_packets;
    for (const auto& message : seen) {
        if (const auto* stream = dynamic_cast<const command::StreamInfo*>(message.get())) {
            last[stream->name()] = stream;
            if (dynamic_cast<const command::VideoStreamInfo*>(stream)) codecs.push_back(stream->codec());
        } else if (const auto* packet = dynamic_cast<const command::MediaPacket*>(message.get())) {
            ++packets_in_run;
            ASSERT_EQ(packet->stream().get(), last.at(packet->stream()->name()));
        } else if (dynamic_cast<const command::Stop*>(message.get())) {
            run_packets.push_back(packets_in_run);
            packets_in_run = 0;
        }
    }
    ASSERT_GE(codecs.size(), 3u);
    EXPECT_EQ(codecs[0], "h264");  // first uri
    EXPECT_EQ(codecs[1], "flv");   // second uri
    EXPECT_EQ(codecs[2], "h264");  // and round again
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(run_packets[i], 25u) << i;

    utility::logger::flush();
    const std::string log = utility::testing::read_file(log_path);
    EXPECT_NE(log.find("reopen on " + first), std::string::npos);
    EXPECT_NE(log.find("number of restarts=0, time="), std::string::npos);
    EXPECT_NE(log.find("number of restarts=2, time="), std::string::npos);
}

// Credentials in a URI never reach the log; the URI handed to FFmpeg and the
// channel keep them.
TEST(MetaDemuxerTest, MasksCredentialsOfTheUriInItsLog) {
    utility::testing::TempDir dir;
    const std::string log_path = dir.file("meta.log");
    utility::logger::reopen(log_path.c_str());
    utility::logger::set_level("metademuxer", utility::logger::NOTICE);
    const std::string uri = "rtmp://user:pa55word@127.0.0.1:1/live";
    auto meta = boost::make_shared<MetaDemuxer>(DemuxerSettings(uri), std::vector<std::string>{uri});
    auto out = boost::make_shared<testing::Collector>();
    meta->connect(out);
    send_start_all(meta);
    ASSERT_TRUE(out->wait([](const auto& seen) { return count_of<command::Stop>(seen) >= 1; }));
    EXPECT_EQ(all_of<command::Stop>(out->seen())[0]->channel()->name(), uri);
    EXPECT_EQ(meta->settings().uri, uri);
    meta.reset();
    utility::logger::flush();
    const std::string log = utility::testing::read_file(log_path);
    EXPECT_EQ(log.find("pa55word"), std::string::npos) << log;
    EXPECT_NE(log.find("reopen on rtmp://user:***@127.0.0.1:1/live"), std::string::npos) << log;
}

}  // namespace
}  // namespace zq::vornik::lumora
