/*
 * Converts both ways between FFmpeg's channel layouts and 64-bit channel masks, with 0 standing
 * for no mask.
 */
#include "codec/audio_layout.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zq::vornik::lumora::codec {

std::uint64_t layout_mask(const AVChannelLayout& layout) {
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) return layout.u.mask;
    if (layout.nb_channels <= 0) return 0;
    AVChannelLayout fallback;
    av_channel_layout_default(&fallback, layout.nb_channels);
    const std::uint64_t mask = fallback.order == AV_CHANNEL_ORDER_NATIVE ? fallback.u.mask : 0;
    av_channel_layout_uninit(&fallback);
    return mask;
}

int set_layout(AVChannelLayout& layout, std::uint64_t mask) {
    // Whatever the layout held is released first, so a zero mask ends with no channels instead of
    // the old ones.
    av_channel_layout_uninit(&layout);
    if (mask == 0) return 0;
    return av_channel_layout_from_mask(&layout, mask);
}

}  // namespace zq::vornik::lumora::codec
