#pragma once

// The test pattern, tones and subtitle texts of the synthetic SDI source,
// computed once before its frame loop.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/rational.hpp>

namespace zq::vornik::lumora::details {

inline constexpr int kFakeSdiFramesPerSet = 25;
inline constexpr int kFakeSdiSamplesPerFrame = 1920;  // 40 ms at 48 kHz

// A chance as written in a configuration: "5%" is 0.05, "0.05" too; what
// follows the first "%" is ignored. Throws boost::bad_lexical_cast for a
// text that is not exactly one number.
double parse_chance(const std::string& text);

// The channel numbers of a "mute" text (numbers separated by spaces), each
// reduced modulo the channel count with the sign of the number. Throws
// boost::bad_lexical_cast for a piece that is not an integer.
std::set<int> parse_muted_channels(const std::string& text, int channel_count);

// Time-base units per frame of 25 per second, rounded up.
int frame_step(int time_base_num, int time_base_den);

// The 25 UYVY422 pictures of one set (A shows moving U, B moving V), each
// one tightly packed picture of width x height.
std::vector<std::string> make_picture_set(int width, int height, bool set_a, bool interlaced);

// 40 ms of a 16-bit interleaved tone of `frequency` Hz; muted channels
// are silent.
std::string make_tone(int frequency, int channel_count, const std::set<int>& muted);

// The ASS event line of one subtitle from ts to ts + duration (in time
// base units), ending with the given wall-clock text.
std::string subtitle_event(std::int64_t ts, std::int64_t duration, boost::rational<int> time_base,
                           const std::string& now_text);

// The header of the subtitle stream.
const std::string& fake_sdi_ass_header();

}  // namespace zq::vornik::lumora::details
