/*
 * Plays generated MP4 clips through a FileDemuxer and checks what reaches a Collector connected to
 * its output. Player names, connects and starts a demuxer that loops for ever; since packets are
 * sent on the demuxer's worker, a test first waits for a condition on the collected messages and
 * then takes a snapshot. The control test sends HTTP requests to a demuxer while it plays. The
 * factory test builds demuxers from property trees and reads their getters without starting them.
 */
#include "source/file_demuxer.h"

#include <chrono>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "builder/module_registry.h"
#include "codec/testing/control_client.h"
#include "messages/media_packet.h"
#include "messages/stream_info.h"
#include "source/testing/media_fixtures.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::Collector;

// Picks packets by the name of the stream they point at, in the order all_of returns them. The
// returned pointers share ownership, so the packets stay valid after the snapshot they came from
// is gone.
std::vector<boost::intrusive_ptr<const command::MediaPacket>> packets_of(const std::vector<MessagePtr>& seen,
                                                                         const std::string& stream) {
    std::vector<boost::intrusive_ptr<const command::MediaPacket>> out;
    for (const auto& packet : testing::all_of<command::MediaPacket>(seen)) {
        if (packet->stream()->name() == stream) out.push_back(packet);
    }
    return out;
}

// The play count of -1 loops the file without end, so a test can wait for more packets than one
// pass holds.
struct Player {
    Player(const std::string& path, bool realtime)
        : demuxer(boost::make_shared<FileDemuxer>(path, -1, realtime, false, "", 0, false,
                                                  std::vector<std::string>{})),
          collector(boost::make_shared<Collector>()) {
        demuxer->set_name("promo");
        // Connected before the start is posted; otherwise the stream announcements, which come
        // first, could be missed.
        demuxer->connect(collector);
        demuxer->post(command::shared_start_all());
    }
    // Members are destroyed in reverse order, so without this reset the collector's pointer would
    // be dropped before the demuxer's, while the worker may still be sending.
    ~Player() { demuxer.reset(); }

    boost::shared_ptr<FileDemuxer> demuxer;
    boost::shared_ptr<Collector> collector;
};

TEST(FileDemuxerTest, AnnouncesEveryStreamBeforeItsPackets) {
    utility::testing::TempDir dir;
    const std::string path = testing::make_mp4(dir.file("in.mp4"));
    Player player(path, false);
    // The count takes in video and audio packets together. Ten of them prove that playing has
    // begun, so both announcements must already be at the front of the snapshot.
    ASSERT_TRUE(player.collector->wait(
        [](const auto& seen) { return testing::count_of<command::MediaPacket>(seen) >= 10; }));
    const auto seen = player.collector->seen();
    ASSERT_GE(seen.size(), 2u);
    const auto* video = dynamic_cast<const command::VideoStreamInfo*>(seen[0].get());
    const auto* audio = dynamic_cast<const command::AudioStreamInfo*>(seen[1].get());
    ASSERT_TRUE(video);
    ASSERT_TRUE(audio);
    EXPECT_EQ(video->name(), "promo.v.0");
    EXPECT_EQ(audio->name(), "promo.a.1");
    EXPECT_EQ(video->channel()->name(), path);
}

// Each pass continues the timeline of the one before: the first packet of a
// pass comes one packet step after the last packet of the previous one.
TEST(FileDemuxerTest, LoopsWithContinuousTimestamps) {
    utility::testing::TempDir dir;
    const std::string path = testing::make_mp4(dir.file("in.mp4"));
    const std::size_t per_pass = testing::probe_video_frames(path);
    // The step below is taken from the first two video packets, so both must belong to the first
    // pass.
    ASSERT_GT(per_pass, 2u);
    Player player(path, false);
    // Two full passes and three packets more take in two rewinds. With 100 frames per pass the
    // wait is for 203 packets, and the joins lie at indexes 100 and 200.
    ASSERT_TRUE(player.collector->wait([&](const auto& seen) {
        return packets_of(seen, "promo.v.0").size() >= 2 * per_pass + 3;
    }));
    const auto video = packets_of(player.collector->seen(), "promo.v.0");
    const std::int64_t step = video[1]->dts() - video[0]->dts();
    ASSERT_GT(step, 0);
    // The bound is the count waited for, not video.size(), because the demuxer keeps playing and
    // the snapshot may hold more. A timestamp that restarted at a rewind would show here as a
    // negative difference, and a repeated one as zero.
    for (std::size_t i = 1; i < 2 * per_pass + 3; ++i) {
        EXPECT_EQ(video[i]->dts() - video[i - 1]->dts(), step) << "video packet " << i;
    }
    const auto audio = packets_of(player.collector->seen(), "promo.a.1");
    ASSERT_GT(audio.size(), 2u);
    // For audio the timestamps need only rise strictly; the size of each step is not compared.
    for (std::size_t i = 1; i < audio.size(); ++i) EXPECT_GT(audio[i]->dts(), audio[i - 1]->dts()) << i;
}

// The one wall-clock check: loose on purpose.
TEST(FileDemuxerTest, PlaysInRealTime) {
    utility::testing::TempDir dir;
    const std::string path = testing::make_long_mp4(dir.file("in.mp4"), 4);
    Player player(path, true);
    using Clock = std::chrono::steady_clock;
    Clock::time_point first_seen{};
    std::int64_t first_dts = 0;
    double time_base = 0;
    // The clock starts when the condition first sees a video packet, not when the player is made,
    // so the time spent opening the file is not measured. The wait ends once the newest video
    // packet lies 3 seconds of media time after the first.
    ASSERT_TRUE(player.collector->wait([&](const auto& seen) {
        const auto video = packets_of(seen, "promo.v.0");
        if (video.empty()) return false;
        // A default time point marks that no video packet has been seen yet, so the start is
        // recorded once although the condition runs repeatedly.
        if (first_seen == Clock::time_point{}) {
            first_seen = Clock::now();
            first_dts = video[0]->dts();
            const auto rate = video[0]->stream()->time_base();
            // The cast comes before the division, since whole-number division would turn a time
            // base such as 1/90000 into 0. With that base, 270000 ticks make 3.0 seconds.
            time_base = static_cast<double>(rate.numerator()) / rate.denominator();
        }
        return static_cast<double>(video.back()->dts() - first_dts) * time_base >= 3.0;
    }));
    const double elapsed = std::chrono::duration<double>(Clock::now() - first_seen).count();
    EXPECT_NEAR(elapsed, 3.0, 1.0);
}

TEST(FileDemuxerTest, ControlRequestsMoveTheOffsetsOfEveryStream) {
    utility::testing::TempDir dir;
    const std::string path = testing::make_long_mp4(dir.file("in.mp4"), 4);
    Player player(path, true);
    // Control requests find no streams until the stream table is complete. A packet that has
    // arrived shows that it is.
    ASSERT_TRUE(player.collector->wait(
        [](const auto& seen) { return testing::count_of<command::MediaPacket>(seen) >= 1; }));
    auto& demuxer = *player.demuxer;
    EXPECT_EQ(testing::body_of(testing::control_request(demuxer, "GET", "/get_offset")),
              "promo.v.0 0\npromo.a.1 0\n");
    const auto shifted = testing::control_request(demuxer, "GET", "/shift_offset?offset=-45000");
    EXPECT_EQ(shifted.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(testing::body_of(testing::control_request(demuxer, "GET", "/get_offset")),
              "promo.v.0 -45000\npromo.a.1 -45000\n");
    for (const char* bad : {"/set_offset", "/set_offset?offset=abc", "/shift_offset?offset="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(testing::control_request(demuxer, "GET", bad).substr(0, 12), "HTTP/1.1 400");
    }
    // The %20 decodes to a space, so the value is " 90000xyz": a leading space and trailing
    // letters are accepted as long as a number stands between them. The result also shows that set
    // replaces the offset, as adding to the earlier -45000 would give 45000.
    testing::control_request(demuxer, "GET", "/set_offset?offset=%2090000xyz");
    EXPECT_EQ(testing::body_of(testing::control_request(demuxer, "GET", "/get_offset")),
              "promo.v.0 90000\npromo.a.1 90000\n");
    // Packets read after the request carry the new offset.
    const std::size_t before = packets_of(player.collector->seen(), "promo.v.0").size();
    // A packet read before the request keeps its old offset and may still arrive after the count
    // was taken, so the check waits for three more and looks at the newest.
    ASSERT_TRUE(player.collector->wait(
        [&](const auto& seen) { return packets_of(seen, "promo.v.0").size() >= before + 3; }));
    EXPECT_GE(packets_of(player.collector->seen(), "promo.v.0").back()->dts(), 90000);
}

// Takes the path a configuration takes: the factory is looked up by its registered name and given
// the node. The cast gives null if the factory built some other type.
boost::shared_ptr<FileDemuxer> make_from(const boost::property_tree::ptree& node) {
    const ModuleFactory factory = find_module_factory("FileDemuxer");
    EXPECT_NE(factory, nullptr);
    const std::string argument, name = "m";
    return boost::dynamic_pointer_cast<FileDemuxer>(factory(ModuleArgs{node, argument, name}));
}

TEST(FileDemuxerTest, FactoryKeys) {
    // The keys go into the node and the other fields are what the getters must return. The first
    // row, without keys, gives the defaults.
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        bool realtime, shift, wrap;
        std::int32_t loops;
        std::int64_t offset;
    };
    // A flag with an unknown word reads as false even where its default is true, as "maybe" does
    // for realtime. A number that cannot be parsed falls back to its default: "x" gives -1 loops
    // and "many" gives offset 0.
    const std::vector<Case> cases = {
        {{}, true, false, false, -1, 0},
        {{{"shift_ts", ""}, {"realtime", ""}}, true, true, false, -1, 0},
        {{{"shift_ts", "off"}, {"realtime", "0"}, {"wrap_ts", "Yes"}}, false, false, true, -1, 0},
        {{{"stream_loop", "x"}, {"ts_offset", "-90000"}}, true, false, false, -1, -90000},
        {{{"stream_loop", "2"}, {"ts_offset", "many"}, {"realtime", "maybe"}}, false, false, false, 2, 0},
    };
    for (const Case& c : cases) {
        boost::property_tree::ptree node;
        node.put("uri", "file.ts");
        for (const auto& [key, value] : c.keys) node.put(key, value);
        const auto demuxer = make_from(node);
        ASSERT_TRUE(demuxer);
        EXPECT_EQ(demuxer->realtime(), c.realtime);
        EXPECT_EQ(demuxer->shift_timestamps(), c.shift);
        EXPECT_EQ(demuxer->wrap_timestamps(), c.wrap);
        EXPECT_EQ(demuxer->play_count(), c.loops);
        EXPECT_EQ(demuxer->initial_offset(), c.offset);
        // No channel_name key is set in these cases, so the channel takes the uri as its name.
        EXPECT_EQ(demuxer->channel_name(), "file.ts");
    }
    boost::property_tree::ptree listed;
    listed.put("uri", "file.ts");
    listed.put("channel_name", "promo");
    boost::property_tree::ptree streams;
    // The stream names are the keys of the child nodes, in order. They are added with push_back
    // because put would take the dot in "v.256" as a path separator and nest 256 under v.
    for (const char* key : {"v.256", "", "a.257"}) streams.push_back({key, boost::property_tree::ptree()});
    listed.add_child("streams", streams);
    const auto demuxer = make_from(listed);
    EXPECT_EQ(demuxer->channel_name(), "promo");
    EXPECT_EQ(demuxer->stream_list(), (std::vector<std::string>{"v.256", "", "a.257"}));
    boost::property_tree::ptree plain;
    plain.put("uri", "file.ts");
    // Here the name is the node's own value and not a child key, so the list stays empty.
    plain.put("streams", "v.256");
    EXPECT_TRUE(make_from(plain)->stream_list().empty());
}

TEST(FileDemuxerDeathTest, AnEmptyUriEndsTheProcess) {
    // The constructor exits with status 1 instead of throwing, so the statement has to run in a
    // child process for the test program to survive it.
    EXPECT_EXIT(FileDemuxer("", -1, true, false, "", 0, false, {}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace zq::vornik::lumora
