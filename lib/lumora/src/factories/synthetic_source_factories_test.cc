/*
 * Checks the FakeSDI and picture demuxer factories by parsing INFO text into a node, calling the
 * factory directly and reading back what the source holds. The tests separate three outcomes for a
 * key: a value that is taken, an unreadable number that quietly becomes the default, and text or
 * settings that make creation throw.
 */
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <gtest/gtest.h>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "source/av_pic_demuxer.h"
#include "source/fake_sdi.h"

namespace zq::vornik::lumora {
namespace {

// Throws instead of returning null, so the tests can use the result without checking it.
// Exceptions from the factory pass through, which the tests for bad keys rely on.
boost::shared_ptr<FakeSDI> fake_sdi(const std::string& text) {
    std::istringstream in(text);
    ptree node;
    boost::property_tree::read_info(in, node);
    const std::string argument, name = "module";
    auto made = boost::dynamic_pointer_cast<FakeSDI>(create_FakeSDI_module({node, argument, name}));
    if (!made) throw std::runtime_error("factory made another class");
    return made;
}

TEST(SyntheticSourceFactoriesTest, FakeSdiDefaults) {
    const auto source = fake_sdi("");
    const FakeSdiSettings& s = source->settings();
    EXPECT_EQ(s.channel_name, "fakesdi");
    EXPECT_EQ(s.time_base_num, 1);
    EXPECT_EQ(s.time_base_den, 1000);
    EXPECT_EQ(s.start_ts, 0);
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 576);
    EXPECT_EQ(s.channel_count, 2);
    EXPECT_TRUE(s.emulate_live);
    EXPECT_FALSE(s.interlaced);
    EXPECT_TRUE(s.muted_channels.empty());
    EXPECT_EQ(s.stable_for, 0);
    EXPECT_EQ(s.disconnect_chance, 0);
    EXPECT_EQ(s.subtitle_period, 1);
    EXPECT_EQ(s.audio_track_count, 1);
    EXPECT_EQ(s.pre_roll_time, 30000);
    EXPECT_EQ(s.break_duration, 300);
    EXPECT_EQ(source->subtitle_duration_ms(), 1000);
    // A step of 40 ticks at 1/1000 s is 40 ms.
    EXPECT_EQ(source->step(), 40);
    EXPECT_EQ(source->get_ts(), (std::pair<std::int64_t, std::int64_t>(0, 0)));
}

// Several values are odd on purpose. The quoted start_ts has blanks around it and is still read,
// "25%abc" counts as 0.25, and mute names channel 3 although there are two channels, yet the
// resulting set stays within 0 and 1.
TEST(SyntheticSourceFactoriesTest, FakeSdiKeys) {
    const auto source = fake_sdi(
        "channel_name cam\ntb_den 90000\nstart_ts \" 90000 \"\nwidth 64\nheight 48\nnChan 2\n"
        "emulate_live 2\ninterlaced 1\nmute \"0  3\"\nstable_for 10\ndrop_video_chance 25%abc\n"
        "drop_audio_chance 0.5\nsub_period 4\nsub_cycle 50%\nnum_a_tracks 3\n");
    const FakeSdiSettings& s = source->settings();
    EXPECT_EQ(s.channel_name, "cam");
    EXPECT_EQ(s.start_ts, 90000);
    EXPECT_FALSE(s.emulate_live);
    EXPECT_TRUE(s.interlaced);
    EXPECT_EQ(s.muted_channels, (std::set<int>{0, 1}));
    EXPECT_EQ(s.stable_for, 10);
    EXPECT_DOUBLE_EQ(s.video_drop_chance, 0.25);
    EXPECT_DOUBLE_EQ(s.audio_drop_chance, 0.5);
    EXPECT_EQ(s.audio_track_count, 3);
    // Half of the 4 second period, from sub_cycle 50%, is 2000 ms.
    EXPECT_EQ(source->subtitle_duration_ms(), 2000);
    // The same 40 ms step as by default, now in ticks of 1/90000 s: 90000 * 0.04 = 3600.
    EXPECT_EQ(source->step(), 3600);
    EXPECT_EQ(source->get_ts(), (std::pair<std::int64_t, std::int64_t>(90000, 90000)));

    EXPECT_TRUE(fake_sdi("emulate_live yes\n")->settings().emulate_live);
    // A trailing unit makes the whole number unreadable, so the default 0 is used instead of
    // 90000.
    EXPECT_EQ(fake_sdi("start_ts 90000ms\n")->settings().start_ts, 0);
}

// Unlike the plain numeric keys, these texts do not fall back to a default. A comma does not
// separate muted channels, a percent sign needs a number before it, and no blank may stand between
// the two.
TEST(SyntheticSourceFactoriesTest, FakeSdiBadKeys) {
    EXPECT_THROW(fake_sdi("mute 1,2\n"), boost::bad_lexical_cast);
    EXPECT_THROW(fake_sdi("drop_video_chance %\n"), boost::bad_lexical_cast);
    EXPECT_THROW(fake_sdi("sub_cycle \"50 %\"\n"), boost::bad_lexical_cast);
    // Settings no source can have are refused at once.
    EXPECT_THROW(fake_sdi("nChan 0\n"), std::invalid_argument);
    EXPECT_THROW(fake_sdi("tb_num 0\n"), std::invalid_argument);
    EXPECT_THROW(fake_sdi("sub_period 0\n"), std::invalid_argument);
    EXPECT_THROW(fake_sdi("width -4\n"), std::invalid_argument);
}

boost::shared_ptr<AVPicDemuxer> pic_demuxer(const std::string& text) {
    std::istringstream in(text);
    ptree node;
    boost::property_tree::read_info(in, node);
    const std::string argument, name = "module";
    auto made = boost::dynamic_pointer_cast<AVPicDemuxer>(create_PicDemuxer_module({node, argument, name}));
    if (!made) throw std::runtime_error("factory made another class");
    return made;
}

// An unreadable fpsnum falls back to 25, and of two probesize options the last one wins.
TEST(SyntheticSourceFactoriesTest, PicDemuxerKeys) {
    const auto plain = pic_demuxer("uri /tmp/a.png\n");
    EXPECT_EQ(plain->uri(), "/tmp/a.png");
    EXPECT_EQ(plain->fpsnum(), 25);
    EXPECT_EQ(plain->fpsden(), 1);
    EXPECT_EQ(plain->time(), "inf");
    EXPECT_TRUE(plain->options().empty());

    const auto full = pic_demuxer("uri b.jpg\nfpsnum 30000\nfpsden 1001\ntime 1:30\n"
                                  "options { probesize 5000\n probesize 6000\n}\n");
    EXPECT_EQ(full->fpsnum(), 30000);
    EXPECT_EQ(full->fpsden(), 1001);
    EXPECT_EQ(full->time(), "1:30");
    EXPECT_EQ(full->options().at("probesize"), "6000");
    EXPECT_EQ(pic_demuxer("uri x\nfpsnum abc\n")->fpsnum(), 25);

    // The message is compared too, since it tells the user which key is missing; EXPECT_THROW
    // would check just the type.
    try {
        pic_demuxer("fpsnum 25\n");
        FAIL() << "no error";
    } catch (const boost::property_tree::ptree_bad_path& error) {
        EXPECT_STREQ(error.what(), "No such node (uri)");
    }
    EXPECT_THROW(pic_demuxer("uri x\nfpsden 0\n"), std::invalid_argument);
}

}  // namespace
}  // namespace zq::vornik::lumora
