/*
 * Checks the conversions between layout names, masks and channel counts, mostly against FFmpeg's
 * own constants. The cases cover the "sdi16" name added to FFmpeg's set as well as names and
 * counts that give no layout.
 */
#include "support/channel_layout.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zq::vornik::lumora {
namespace {

TEST(ChannelLayout, FromName) {
    // "sdi16" is compared in its exact case, so "SDI16" goes on to FFmpeg, which does not know it
    // and gives 0.
    const struct {
        const char* name;
        std::uint64_t mask;
    } cases[] = {
        {"sdi16", 0xffff},
        {"stereo", AV_CH_LAYOUT_STEREO},
        {"5.1", AV_CH_LAYOUT_5POINT1_BACK},
        {"5.1(side)", AV_CH_LAYOUT_5POINT1},
        {"3c", AV_CH_LAYOUT_2POINT1},  // FFmpeg's default for three channels
        {"FL+FR", AV_CH_LAYOUT_STEREO},
        {"SDI16", 0},
        {"nonsense", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_layout_from_name(c.name), c.mask) << c.name;
}

TEST(ChannelLayout, CountsNamesAndDefaults) {
    EXPECT_EQ(channel_layout_channels(kSdi16Layout), 16);
    EXPECT_EQ(channel_layout_channels(AV_CH_LAYOUT_5POINT1), 6);
    EXPECT_EQ(default_channel_layout(2), AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(default_channel_layout(1), AV_CH_LAYOUT_MONO);
    EXPECT_EQ(default_channel_layout(0), 0u);
    EXPECT_EQ(channel_layout_name(AV_CH_LAYOUT_STEREO), "stereo");
    EXPECT_EQ(channel_layout_name(0), "0 channels");
    // Not "sdi16": FFmpeg's own text for the mask, cut to 62 characters.
    const std::string sdi = channel_layout_name(kSdi16Layout);
    EXPECT_EQ(sdi.rfind("16 channels (FL+FR+FC+LFE", 0), 0u) << sdi;
    // The 64-byte buffer is passed as 63 bytes, and one of those holds the terminating zero, which
    // leaves 62.
    EXPECT_EQ(sdi.size(), 62u);
    std::uint64_t layout = 0;
    set_u64(layout, AV_CH_LAYOUT_QUAD);
    EXPECT_EQ(layout, AV_CH_LAYOUT_QUAD);
}

}  // namespace
}  // namespace zq::vornik::lumora
