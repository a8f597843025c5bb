#pragma once

#include <cstdint>
#include <string>

namespace zq::vornik::lumora {

// Audio channel layouts as FFmpeg's 64-bit channel masks; 0 is no layout.
// "sdi16" is our name for the sixteen channels of an SDI capture.
inline constexpr std::uint64_t kSdi16Layout = 0xffff;

inline void set_u64(std::uint64_t& layout, std::uint64_t mask) { layout = mask; }
std::uint64_t default_channel_layout(int channels);
std::uint64_t channel_layout_from_name(const char* name);
std::string channel_layout_name(std::uint64_t layout);
int channel_layout_channels(std::uint64_t layout);

}  // namespace zq::vornik::lumora
