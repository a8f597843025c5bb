#include "codec/audio_layout.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zq::vornik::lumora::codec {
namespace {

// FFmpeg 5.1 decoders may report a bare channel count; descriptions then
// carry the default mask of that count, and no channels give no mask.
TEST(AudioLayout, MaskOfEveryLayoutOrder) {
    struct Case {
        AVChannelLayout layout;
        std::uint64_t mask;
    };
    const Case cases[] = {
        {AV_CHANNEL_LAYOUT_5POINT1, AV_CH_LAYOUT_5POINT1},
        {AV_CHANNEL_LAYOUT_MASK(1, AV_CH_FRONT_RIGHT), AV_CH_FRONT_RIGHT},
        {{AV_CHANNEL_ORDER_UNSPEC, 2, {0}, nullptr}, AV_CH_LAYOUT_STEREO},
        {{AV_CHANNEL_ORDER_UNSPEC, 6, {0}, nullptr}, AV_CH_LAYOUT_5POINT1_BACK},
        {{AV_CHANNEL_ORDER_UNSPEC, 0, {0}, nullptr}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(layout_mask(c.layout), c.mask) << c.layout.nb_channels;
}

TEST(AudioLayout, ZeroMaskLeavesTheLayoutForTheDecoder) {
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;
    EXPECT_EQ(set_layout(layout, 0), 0);
    EXPECT_EQ(layout.nb_channels, 0);
    EXPECT_GE(set_layout(layout, AV_CH_LAYOUT_5POINT1), 0);
    EXPECT_EQ(layout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(layout.nb_channels, 6);
    av_channel_layout_uninit(&layout);
}

}  // namespace
}  // namespace zq::vornik::lumora::codec
