/*
 * Runs the resamplers made by the factories on real messages and checks the stream description
 * they send on. Each test writes INFO text for the node, describes an input stream, and lets run()
 * push that description and one packet through the filter into a recorder. Asserting on the output
 * description shows that the options took effect, not just that they were stored.
 */
#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <gtest/gtest.h>

#include "audio/audio_resampler.h"
#include "codec/testing/pipeline.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "filter/testing/recorder.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "video/image_resampler.h"

namespace zq::vornik::lumora {
namespace {

using testing::of_type;
using testing::Recorder;

// What the filter made by a factory from `text` sends for one description
// and one packet of `stream`.
std::vector<MessagePtr> run(boost::shared_ptr<Filter> (*factory)(const ModuleArgs&), const std::string& text,
                            const command::StreamInfoPtr& stream, std::size_t bytes) {
    std::istringstream in(text);
    ptree node;
    boost::property_tree::read_info(in, node);
    const std::string argument, name = "module";
    const auto filter = factory({node, argument, name});
    auto recorder = boost::make_shared<Recorder>();
    filter->connect(recorder);
    filter->post(stream);
    filter->post(MessagePtr(new command::MediaPacketImpl(stream, bytes, 0, true, 0)));
    // Posting to a filter only queues the message for its worker thread, so the pipeline has to be
    // drained before the recorder is read.
    testing::drain(filter, recorder);
    return recorder->seen();
}

// The height follows from the aspect ratio: 64x48 scaled to width 32 gives 48 * 32 / 64 = 24. The
// width 16 outside the options block has no effect.
TEST(ResamplerFactoriesTest, ImageResamplerTakesItsOptionsTheLastValueWinning) {
    const command::VideoStreamInfoPtr video(new command::VideoStreamInfoImpl(
        new command::ChannelImpl("ch"), "v", "", 0, {1, 25}, "", 64, 48, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P));
    const auto seen = run(&create_ImageResampler_module,
                          "width 16\noptions { width 48\n width 32\n}\n", video, 64 * 48 * 3 / 2);
    const auto described = of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0]->width(), 32);
    EXPECT_EQ(described[0]->height(), 24);
}

TEST(ResamplerFactoriesTest, AudioResamplerReadsOnlyItsOptions) {
    const command::AudioStreamInfoPtr audio(new command::AudioStreamInfoImpl(
        new command::ChannelImpl("ch"), "a", "", 0, {1, 48000}, "", 48000, 3, AV_SAMPLE_FMT_S16));
    // The samplerate key stands outside the options, so the output has 44100, neither the 8000
    // given here nor the 48000 of the input.
    const auto seen = run(&create_AudioResampler_module,
                          "samplerate 8000\noptions { layout mono\n sampleformat fltp\n}\n", audio, 4800);
    const auto described = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(described.size(), 1u);
    EXPECT_EQ(described[0]->freq(), 44100);
    EXPECT_EQ(described[0]->channel_count(), 1);
    EXPECT_EQ(described[0]->sample_fmt(), AV_SAMPLE_FMT_FLTP);
}

}  // namespace
}  // namespace zq::vornik::lumora
