/*
 * Builds the one-line log text for the four stream kinds and derives two audio figures from the
 * sample format and channel layout. The print methods read their values through the virtual
 * getters, so a wrapper that overrides a getter changes its log line without a print() of its own.
 * The helpers turn libavutil formats into text that can go straight to a stream.
 */
#include "messages/stream_info.h"

#include <ostream>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "messages/channel.h"
#include "support/channel_layout.h"

namespace zq::vornik::lumora::command {

namespace {

// Brings its own leading space and prints nothing for empty extradata, so the text before and
// after it needs no special case.
void print_extradata_size(std::ostream& out, const StreamInfo& stream) {
    const auto size = stream.extradata().size();
    if (size != 0) out << " extradatasize=" << size;
}

const char* pixel_format_name(AVPixelFormat format) {
    // libavutil answers null for a format it has no name for, and a null const char* must not be
    // streamed.
    const char* name = av_get_pix_fmt_name(format);
    return name ? name : "none";
}

std::string sample_format_text(AVSampleFormat format) {
    // Zero-filled, so the result is an empty string if the call writes nothing.
    char text[80] = {};
    av_get_sample_fmt_string(text, sizeof text, format);
    return text;
}

}  // namespace

// A 64x48 h264 stream "v" with a bitrate of 1000 and 40 extradata bytes starts: stream(V name="v"
// codec="h264" yuv420p bitrate=8000 timebase=1/90000 extradatasize=40 64x48.
void VideoStreamInfo::print(std::ostream& out) const {
    out << "stream(V name=\"" << name() << "\" codec=\"" << codec() << "\" "
        << pixel_format_name(pix_fmt()) << " bitrate=" << static_cast<std::uint32_t>(bitrate() * 8u)
        << " timebase=" << time_base();
    print_extradata_size(out, *this);
    out << ' ' << static_cast<std::uint32_t>(width()) << 'x' << static_cast<std::uint32_t>(height())
        << " fps=" << fps() << " aspect=" << aspect() << ' ' << *channel() << ')';
}

int AudioStreamInfo::channel_count() const { return channel_layout_channels(layout()); }

// Size of one sample of one channel: 4 for AV_SAMPLE_FMT_FLTP, 0 for an unknown format.
int AudioStreamInfo::bytes_per_sample() const { return av_get_bytes_per_sample(sample_fmt()); }

void AudioStreamInfo::print(std::ostream& out) const {
    out << "stream(A name=\"" << name() << "\" codec=\"" << codec()
        << "\" bitrate=" << static_cast<std::uint32_t>(bitrate() * 8u) << " timebase=" << time_base();
    print_extradata_size(out, *this);
    out << ' ' << freq() << "Hz ssize=" << bytes_per_sample() << " sample_fmt=\""
        << sample_format_text(sample_fmt()) << "\" " << channel_layout_name(layout()) << ' '
        << *channel() << ')';
}

void SubtitleStreamInfo::print(std::ostream& out) const {
    out << "stream(S name=\"" << name() << "\" codec=\"" << codec() << "\" timebase=" << time_base()
        << " canvas=" << width() << 'x' << height();
    print_extradata_size(out, *this);
    out << ' ' << *channel() << ')';
}

void DataStreamInfo::print(std::ostream& out) const {
    out << "stream(D name=\"" << name() << "\" codec=\"" << codec() << "\" timebase=" << time_base()
        << "\" info={";
    // info() returns a map by value, which the loop keeps alive until it ends. The map is
    // unordered, so the pairs may come in any order.
    for (const auto& [key, value] : info()) out << '"' << key << "\"=\"" << value << "\";";
    out << "})";
}

}  // namespace zq::vornik::lumora::command
