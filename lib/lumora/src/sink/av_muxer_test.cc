#include "sink/av_muxer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/make_shared.hpp>

#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "source/av_demuxer.h"
#include "source/testing/media_fixtures.h"
#include "utility/logger.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::Collector;
using testing::count_of;

// Holds every stream end back, as a live source that never ends would.
class HoldEnds : public Filter {
public:
    void default_handler(const MessageBase* message) override {
        if (dynamic_cast<const command::EndOfStream*>(message) == nullptr) send(MessagePtr(message));
    }
};

// Waits until the filter has handled everything queued before this call.
void drain(const boost::shared_ptr<Filter>& filter) {
    std::promise<void> done;
    filter->post(MessagePtr(new command::FilterCommand(filter, [&done] { done.set_value(); })));
    done.get_future().wait();
}

// Reads `input` through an AVDemuxer into the muxer (through `middle` when
// given) and returns when the muxer has handled the whole input.
void feed(const std::string& input, const boost::shared_ptr<AVMuxer>& muxer,
          const boost::shared_ptr<Filter>& middle = nullptr, bool realtime = false) {
    DemuxerSettings settings(input);
    settings.realtime = realtime;
    auto demuxer = boost::make_shared<AVDemuxer>(settings);
    demuxer->set_name("cam");
    if (middle) {
        demuxer->connect(middle)->connect(muxer);
    } else {
        demuxer->connect(muxer);
    }
    auto watcher = boost::make_shared<Collector>();
    demuxer->connect(watcher);
    send_start_all(demuxer);
    ASSERT_TRUE(watcher->wait([](const auto& seen) { return count_of<command::Stop>(seen) > 0; }));
    if (middle) drain(middle);
    drain(muxer);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string probe(const std::string& path, const std::string& entries) {
    return testing::command_output("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "'");
}

class AVMuxerTest : public ::testing::Test {
protected:
    void SetUp() override { input = testing::make_mp4(dir.file("in.mp4")); }

    utility::testing::TempDir dir;
    std::string input;
};

// A remux into each container: every picture arrives, the configured ids
// become the output's stream ids, the first packet is a key frame.
TEST_F(AVMuxerTest, RemuxesIntoEachFormat) {
    const struct {
        const char* format;
        const char* file;
        const char* ids;
    } cases[] = {
        {"mpegts", "out.ts", "0x100\n0x101\n"},
        {"flv", "out.flv", ""},
        {"mp4", "out.mp4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = dir.file(c.file);
        auto muxer = boost::make_shared<AVMuxer>(out, "news", "provider",
                                                 AVMuxer::StreamList{{"cam.v.0", 0x100}, {"cam.a.0", 0x101}},
                                                 c.format, 0, 0);
        feed(input, muxer);
        EXPECT_FALSE(muxer->output_open());  // all streams ended: closed
        EXPECT_EQ(testing::probe_video_frames(out), 25);
        // (ffprobe lists a TS's streams once more under its program.)
        EXPECT_EQ(probe(out, "stream=codec_name").rfind("h264\naac\n", 0), 0u);
        if (std::string(c.format) == "mpegts") EXPECT_EQ(probe(out, "stream=id").rfind(c.ids, 0), 0u);
        const auto packets = testing::probe_packets(out);
        ASSERT_FALSE(packets.empty());
        EXPECT_NE(probe(out, "packet=flags -select_streams v:0").substr(0, 1), "_");
    }
}

// The engine ends with _exit after a pipeline stop, so nothing is left to a
// destructor: the StopAll itself must leave a complete recording behind.
TEST_F(AVMuxerTest, StopAllLeavesACompleteMp4) {
    const std::string out = dir.file("rec.mp4");
    auto muxer = boost::make_shared<AVMuxer>(out, "", "", AVMuxer::StreamList{{"cam.v.0", -1}, {"cam.a.0", -1}},
                                             "mp4", 0, 0);
    auto after = boost::make_shared<Collector>();
    muxer->connect(after);
    bool stop_passed_on = false;
    after->output_signal().connect([&](const MessageBase* message) {
        stop_passed_on = stop_passed_on || dynamic_cast<const command::StopAll*>(message) != nullptr;
    });
    feed(input, muxer, boost::make_shared<HoldEnds>());
    EXPECT_TRUE(muxer->output_open());
    muxer->post(command::shared_stop_all());
    drain(muxer);
    drain(after);
    EXPECT_TRUE(stop_passed_on);
    // The muxer is still alive here, as it would be at _exit.
    EXPECT_EQ(testing::probe_video_frames(out), 25);
    EXPECT_FALSE(muxer->output_open());
}

// After a reset the next packets open a new file instead of writing the old
// one again from its start.
TEST_F(AVMuxerTest, AReopenedLocalFileGetsAFreshName) {
    const std::string out = dir.file("out.ts");
    auto muxer = boost::make_shared<AVMuxer>(out, "", "", AVMuxer::StreamList{{"cam.v.0", -1}, {"cam.a.0", -1}},
                                             "mpegts", 0, 0);
    feed(input, muxer);
    feed(input, muxer);
    const auto files = files_in(dir.path());
    ASSERT_EQ(files.size(), 3u);  // in.mp4, out.ts and out_<seconds>.ts
    EXPECT_EQ(files[1], out);
    EXPECT_EQ(files[2].rfind(dir.file("out_"), 0), 0u) << files[2];
    EXPECT_EQ(testing::probe_video_frames(files[1]), 25);
    EXPECT_EQ(testing::probe_video_frames(files[2]), 25);
}

// A one-second rotation over three seconds of input: every file starts with
// a key frame, every file is complete, and no picture is lost between them.
TEST_F(AVMuxerTest, RotatesLocalFilesAtKeyFrames) {
    const std::string long_input = testing::make_long_mp4(dir.file("long.mp4"), 3);
    const std::string out_dir = dir.file("rec");
    std::filesystem::create_directory(out_dir);
    utility::Reactor::instance();  // this thread runs the rotation timer
    auto muxer = boost::make_shared<AVMuxer>(out_dir + "/out.ts", "", "",
                                             AVMuxer::StreamList{{"cam.v.0", -1}, {"cam.a.0", -1}}, "mpegts", 1, 0);
    EXPECT_EQ(muxer->output_uri().rfind(out_dir + "/out_", 0), 0u);
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        feed(long_input, muxer, nullptr, true);
        fed = true;
        utility::wakeup_reactor();
    });
    EXPECT_TRUE(utility::testing::run_until([&] { return fed.load(); }, 20000));
    feeder.join();
    const auto files = files_in(out_dir);
    ASSERT_GE(files.size(), 2u);
    int frames = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const int in_file = testing::probe_video_frames(file);
        EXPECT_GT(in_file, 0);
        frames += in_file;
        EXPECT_EQ(probe(file, "packet=flags -select_streams v:0 -read_intervals %+#1").substr(0, 1), "K");
    }
    EXPECT_EQ(frames, 75);
}

// A named pipe output: the pipe exists after construction and its reader
// gets a whole stream.
TEST_F(AVMuxerTest, WritesIntoANamedPipe) {
    const std::string fifo = dir.file("out.fifo");
    auto muxer = boost::make_shared<AVMuxer>("pipe:" + fifo, "", "",
                                             AVMuxer::StreamList{{"cam.v.0", -1}, {"cam.a.0", -1}}, "mpegts", 0, 0);
    ASSERT_TRUE(std::filesystem::is_fifo(fifo));
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string received;
    std::thread reading([&] {
        char buffer[65536];
        bool writer_seen = false;
        for (;;) {
            pollfd event{reader, POLLIN, 0};
            poll(&event, 1, 50);
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0) {
                writer_seen = true;
                received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 && writer_seen) {
                break;  // the writer closed
            }
        }
    });
    feed(input, muxer);
    muxer.reset();  // closes the pipe's write end
    reading.join();
    ::close(reader);
    const std::string copy = dir.file("copy.ts");
    std::ofstream(copy, std::ios::binary) << received;
    EXPECT_EQ(testing::probe_video_frames(copy), 25);
}

// Formats that write their own files get no byte stream opened on their URL.
TEST_F(AVMuxerTest, FormatsWithTheirOwnFilesAreNotOpenedAsOne) {
    const std::string pattern = dir.file("frame%03d.bin");
    auto muxer = boost::make_shared<AVMuxer>(pattern, "", "", AVMuxer::StreamList{{"cam.v.0", -1}}, "image2", 0, 0);
    feed(input, muxer);
    EXPECT_FALSE(std::filesystem::exists(pattern));
    EXPECT_TRUE(std::filesystem::exists(dir.file("frame001.bin")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("frame025.bin")));
}

// Write errors (here: a repeated dts) spend the budget; the reset after the
// threshold gives the configured budget again, not the built-in one.
TEST_F(AVMuxerTest, ErrorLimitHoldsAfterAReset) {
    const std::string log_path = dir.file("muxer.log");
    utility::logger::reopen(log_path.c_str());
    const std::string out = dir.file("bad.ts");
    auto muxer = boost::make_shared<AVMuxer>(out, "", "", AVMuxer::StreamList{{"v", -1}}, "mpegts", 0, 0);
    muxer->set_error_limit(3);
    const command::StreamInfoPtr video(new command::VideoStreamInfoImpl(
        new command::ChannelImpl("c"), "v", "mpeg2video", 0, {1, 90000}, "", 160, 120, 25, 1, AV_PIX_FMT_YUV420P));
    muxer->post(video);
    for (int i = 0; i < 10; ++i) muxer->post(MessagePtr(new command::MediaPacketImpl(video, 100, 9000, true, 0)));
    drain(muxer);
    utility::logger::flush();
    const std::string log = utility::testing::read_file(log_path);
    std::size_t thresholds = 0;
    for (std::size_t at = log.find("Error threshold reached"); at != std::string::npos;
         at = log.find("Error threshold reached", at + 1))
        ++thresholds;
    EXPECT_EQ(thresholds, 2u) << log;
    EXPECT_EQ(muxer->error_limit(), 3);
}

// An output that never opens stops the pipeline once the check time is up.
TEST_F(AVMuxerTest, StopsThePipelineWhenNoOutputOpensInTime) {
    utility::Reactor::instance();  // this thread runs the check timer
    auto muxer = boost::make_shared<AVMuxer>(dir.file("no/such/dir/out.ts"), "", "",
                                             AVMuxer::StreamList{{"cam.v.0", -1}, {"cam.a.0", -1}}, "mpegts", 0, 1);
    std::atomic<int> stops{0};
    muxer->output_signal().connect([&](const MessageBase* message) {
        if (dynamic_cast<const command::StopAll*>(message)) {
            ++stops;
            utility::wakeup_reactor();
        }
    });
    feed(input, muxer);
    EXPECT_FALSE(muxer->output_open());
    EXPECT_TRUE(utility::testing::run_until([&] { return stops.load() > 0; }, 10000));
    EXPECT_EQ(stops.load(), 1);
}

}  // namespace
}  // namespace zq::vornik::lumora
