#include "support/channel_layout.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

// The mask-based calls are the ones whose texts the record stream and the
// logs carry ("2 channels (FL+FR)" style names for unnamed masks); the
// newer AVChannelLayout calls print those differently.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zq::vornik::lumora {

std::uint64_t default_channel_layout(int channels) {
    return static_cast<std::uint64_t>(av_get_default_channel_layout(channels));
}

std::uint64_t channel_layout_from_name(const char* name) {
    if (std::strcmp(name, "sdi16") == 0) return kSdi16Layout;
    return av_get_channel_layout(name);
}

std::string channel_layout_name(std::uint64_t layout) {
    char text[64] = {};
    av_get_channel_layout_string(text, sizeof text - 1, channel_layout_channels(layout), layout);
    return text;
}

int channel_layout_channels(std::uint64_t layout) { return av_get_channel_layout_nb_channels(layout); }

}  // namespace zq::vornik::lumora
