// A recording built from configuration, as the engine builds it, and ended
// by the pipeline's stop while the input is still playing.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/property_tree/info_parser.hpp>

#include "builder/configuration.h"
#include "builder/pipeline_start.h"
#include "filter/filter.h"
#include "source/testing/media_fixtures.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

void drain(const FilterBase::Ptr& filter) {
    std::promise<void> done;
    filter->post(MessagePtr(new command::FilterCommand(filter, [&done] { done.set_value(); })));
    done.get_future().wait();
}

TEST(RecordingPipelineTest, AnMp4StoppedMidStreamIsCompleteUpToItsLastFrame) {
    utility::testing::TempDir dir;
    const std::string input = testing::make_long_mp4(dir.file("in.mp4"), 3);
    const std::string output = dir.file("rec.mp4");

    boost::property_tree::ptree root;
    root.put("disable_analyzer", "");
    ovelan::config_in_use = &root;
    std::istringstream in("connect { Src { class Demuxer\n uri \"" + input +
                          "\"\n realtime on\n }\n Rec { class AVMuxer\n uri \"" + output +
                          "\"\n format mp4\n check_context 0\n streams { Src.v.0 -1\n Src.a.0 -1\n } } }\n");
    boost::property_tree::read_info(in, root.put_child("stream", {}));
    const auto sources = ovelan::start_pipeline(root.get_child("stream"));
    ASSERT_EQ(sources.size(), 1u);

    // Half a second into the paced input, the pipeline is stopped.
    auto watcher = boost::make_shared<testing::Collector>();
    Filter::find("Src")->output_signal().connect([watcher](const MessageBase* m) { watcher->post(MessagePtr(m)); });
    ASSERT_TRUE(watcher->wait([](const auto& seen) {
        std::size_t video = 0;
        for (const auto& packet : testing::all_of<command::MediaPacket>(seen))
            video += packet->stream()->name() == "Src.v.0";
        return video >= 12;
    }));
    const auto recorder = Filter::find("Rec");
    ASSERT_TRUE(recorder);
    send_stop_all(sources[0]);
    drain(sources[0]);
    drain(recorder);

    // Nothing is destroyed before the check, as after the engine's _exit.
    const int frames = testing::probe_video_frames(output);
    EXPECT_GE(frames, 12);
    EXPECT_LT(frames, 75);
}

}  // namespace
}  // namespace zq::vornik::lumora
