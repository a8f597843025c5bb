/*
 * Computes the constant material of the synthetic source: values parsed from configuration text,
 * two sets of UYVY pictures, one frame of tone, and ASS subtitle lines with their header. The
 * functions share no state and work from their arguments, so a caller may run them in whatever
 * order it likes. Input that cannot be used ends in an exception rather than a default value.
 */
#include "source/fake_sdi_media.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace zq::vornik::lumora::details {

double parse_chance(const std::string& text) {
    const auto percent = text.find('%');
    if (percent == std::string::npos) return boost::lexical_cast<double>(text);
    // The cut falls right before the first "%", so "50 %" leaves "50 " and the cast throws on the
    // trailing blank.
    return boost::lexical_cast<double>(text.substr(0, percent)) / 100.0;
}

std::set<int> parse_muted_channels(const std::string& text, int channel_count) {
    std::set<int> muted;
    std::size_t start = 0;
    // Without a further blank, `blank` becomes text.size() and the next start lies beyond it,
    // which ends the loop. Doubled blanks give empty pieces, which are skipped.
    while (start <= text.size()) {
        const std::size_t blank = std::min(text.find(' ', start), text.size());
        if (blank > start) {
            const int number = boost::lexical_cast<int>(text.substr(start, blank - start));
            // Checked per number, so that an empty text passes with zero channels while the modulo
            // below cannot divide by zero.
            if (channel_count <= 0) throw std::invalid_argument("FakeSDI: mute needs a positive nChan");
            // The remainder keeps its sign: with 2 channels 3 becomes 1, but -1 stays -1 and
            // matches no channel in make_tone.
            muted.insert(number % channel_count);
        }
        start = blank + 1;
    }
    return muted;
}

int frame_step(int time_base_num, int time_base_den) {
    if (time_base_num <= 0 || time_base_den <= 0)
        throw std::invalid_argument("the time base must be positive");
    // 1/1000 gives 40 exactly, while 1/1001 gives 40.04 and so 41.
    return static_cast<int>(std::ceil(static_cast<double>(time_base_den) / time_base_num / 25.0));
}

std::vector<std::string> make_picture_set(int width, int height, bool set_a, bool interlaced) {
    // Alignment 1 leaves no padding between rows, so size / height is the row stride: 128 bytes
    // for a width of 64.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_UYVY422, width, height, 1);
    if (size <= 0) throw std::invalid_argument("no UYVY picture of that size");
    const int row_bytes = size / height;
    const int pairs = row_bytes / 4;
    std::vector<std::string> pictures;
    for (int i = 0; i < kFakeSdiFramesPerSet; ++i) {
        std::string picture(size, '\0');
        auto* bytes = reinterpret_cast<std::uint8_t*>(picture.data());
        for (int y = 0; y < height; ++y) {
            // The odd rows show the next picture, as a second field would.
            const int index = interlaced && (y % 2) ? i + 1 : i;
            std::uint8_t* row = bytes + static_cast<std::size_t>(y) * row_bytes;
            for (int pair = 0; pair < pairs; ++pair) {
                // Four bytes hold two neighbouring pixels in the order U, Y, V, Y.
                std::uint8_t* quad = row + pair * 4;
                const int x = pair * 2;
                const bool line = x % 100 == 0;  // columns x and x + 1
                const auto luma = [&](int column) {
                    return column % 100 <= 1 ? 0 : (column + y + 5 * index) % 256;
                };
                // The picture index shifts the pattern, which makes it move. Set A, picture 3, row
                // 2 has U = 2 + 15 + 128 = 145, and V stays neutral.
                quad[0] = line || !set_a ? 128 : (y + 5 * index + 128) % 256;
                quad[1] = luma(x);
                quad[2] = line || set_a ? 128 : (pair + 4 * index + 128) % 256;
                quad[3] = luma(x + 1);
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::string make_tone(int frequency, int channel_count, const std::set<int>& muted) {
    std::string tone(static_cast<std::size_t>(kFakeSdiSamplesPerFrame) * channel_count * 2, '\0');
    auto* samples = reinterpret_cast<std::int16_t*>(tone.data());
    for (int n = 0; n < kFakeSdiSamplesPerFrame; ++n) {
        // At 500 Hz, sample 24 is a quarter period and reaches 15000. The phase starts at zero, so
        // repeated buffers join smoothly when the frequency is a multiple of 25 Hz.
        const auto value = static_cast<std::int16_t>(15000 * std::sin(2 * M_PI * frequency * n / 48000.0));
        for (int channel = 0; channel < channel_count; ++channel)
            samples[n * channel_count + channel] = muted.count(channel) ? 0 : value;
    }
    return tone;
}

namespace {

std::string clock_text(double seconds) {
    const auto hours = static_cast<std::int64_t>(seconds / 3600);
    const auto minutes = static_cast<std::int64_t>(seconds / 60) % 60;
    const double rest = seconds - 3600.0 * hours - 60.0 * minutes;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%lld:%.2f", static_cast<long long>(hours),
                  static_cast<long long>(minutes), rest);
    return text;
}

}  // namespace

std::string subtitle_event(std::int64_t ts, std::int64_t duration, boost::rational<int> time_base,
                           const std::string& now_text) {
    const double unit = static_cast<double>(time_base.numerator()) / time_base.denominator();
    // The fields must keep the order of the Format line under [Events] in the header.
    return "Dialogue: 0," + clock_text(ts * unit) + "," + clock_text((ts + duration) * unit) +
           ",Default,,0,0,0,," + now_text;
}

const std::string& fake_sdi_ass_header() {
    static const std::string header =
        "[Script Info]\n"
        "ScriptType: v4.00+\n"
        "\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,5,10,10,10,0\n"
        "\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    return header;
}

}  // namespace zq::vornik::lumora::details
