/*
 * Writes FFmpeg information for people to read: library versions, build configuration, tables of
 * codecs and filters, and the streams of one input. The two tables walk FFmpeg's own registries
 * through its iteration functions and print row by row with stdio. The codec table starts from
 * descriptors, which exist even without a decoder or encoder, and looks up the implementations by
 * id for each row it prints. The version text goes to a stream the caller passes in, so the build
 * banner can reuse it. Nothing is kept between calls.
 */
#include "support/ffmpeg_info.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/version.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/ffversion.h>
#include <libavutil/mem.h>
#include <libpostproc/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace zq::vornik::lumora::ffmpeg {

namespace {

// The letters follow the order of AVMediaType: video 0, audio 1, data 2, subtitle 3, attachment 4.
// A subtitle therefore gives 'S' and an attachment 'T', while AVMEDIA_TYPE_UNKNOWN, which is -1,
// fails the range check and gives '?'.
char media_type_char(AVMediaType type) {
    static const char letters[] = "VADST";
    const int index = static_cast<int>(type);
    return index >= 0 && index < 5 ? letters[index] : '?';
}

void print_library(std::ostream& out, const char* name, int major, int minor, int micro) {
    out << ' ' << name << ' ' << major << '.' << minor << '.' << micro << " ("
        << AV_VERSION_INT(major, minor, micro) << ')';
}

// The codecs of one id, decoders or encoders, in registration order.
void print_codecs_for_id(AVCodecID id, bool encoders) {
    std::printf(" (%s: ", encoders ? "encoders" : "decoders");
    // A null state starts at the first registered codec; av_codec_iterate moves it on, so one walk
    // has to keep using the same variable.
    void* state = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&state)) {
        if (codec->id != id) continue;
        if (encoders ? av_codec_is_encoder(codec) : av_codec_is_decoder(codec))
            std::printf("%s ", codec->name);
    }
    std::printf(")");
}

// Decides whether a row needs a list of implementations: it does as soon as one of them has a name
// other than the codec's own. An encoder libx264 for the codec h264 gives true; a single decoder
// called h264 gives false, as the list would only repeat the row's name.
bool has_differently_named(const AVCodecDescriptor* descriptor, bool encoders) {
    void* state = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&state)) {
        if (codec->id != descriptor->id) continue;
        if (!(encoders ? av_codec_is_encoder(codec) : av_codec_is_decoder(codec))) continue;
        if (std::strcmp(codec->name, descriptor->name) != 0) return true;
    }
    return false;
}

}  // namespace

void print_ffmpeg_versions(std::ostream& out) {
    out << FFMPEG_VERSION;
    print_library(out, "libavutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR,
                  LIBAVUTIL_VERSION_MICRO);
    print_library(out, "libavcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR,
                  LIBAVCODEC_VERSION_MICRO);
    print_library(out, "libavformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR,
                  LIBAVFORMAT_VERSION_MICRO);
    print_library(out, "libavdevice", LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_MINOR,
                  LIBAVDEVICE_VERSION_MICRO);
    print_library(out, "libavfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MINOR,
                  LIBAVFILTER_VERSION_MICRO);
    print_library(out, "libswscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR,
                  LIBSWSCALE_VERSION_MICRO);
    print_library(out, "libswresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MINOR,
                  LIBSWRESAMPLE_VERSION_MICRO);
    print_library(out, "libpostproc", LIBPOSTPROC_VERSION_MAJOR, LIBPOSTPROC_VERSION_MINOR,
                  LIBPOSTPROC_VERSION_MICRO);
}

// The versions come from macros fixed when this code was compiled, whereas avcodec_configuration()
// asks the libavcodec in use at run time.
void print_ffmpeg_build() {
    std::ostringstream banner;
    print_ffmpeg_versions(banner);
    std::cout << "ffmpeg " << banner.str() << "\n  configuration: " << avcodec_configuration()
              << "\n" << std::flush;
}

int list_codecs() {
    unsigned count = 0;
    // The first pass only counts, so that the array can be allocated in one piece; a null
    // descriptor starts the walk from the beginning.
    for (const AVCodecDescriptor* d = nullptr; (d = avcodec_descriptor_next(d));) ++count;
    // At least one element is requested, so an empty table does not turn into an allocation of
    // size zero.
    const AVCodecDescriptor** descriptors =
        static_cast<const AVCodecDescriptor**>(av_calloc(count ? count : 1, sizeof(AVCodecDescriptor*)));
    if (!descriptors) {
        av_log(nullptr, AV_LOG_ERROR, "Out of memory\n");
        // _exit ends the process at once, without running static destructors or flushing stdio
        // buffers.
        _exit(1);
    }
    unsigned filled = 0;
    for (const AVCodecDescriptor* d = nullptr; (d = avcodec_descriptor_next(d));)
        descriptors[filled++] = d;
    // Rows are grouped by media type in enum order, so video comes before audio, and sorted by
    // name in byte order within a group.
    std::sort(descriptors, descriptors + filled, [](const auto* a, const auto* b) {
        if (a->type != b->type) return a->type < b->type;
        return std::strcmp(a->name, b->name) < 0;
    });

    std::fflush(stdout);
    std::printf(
        "Codecs:\n"
        " D..... = Decoding supported\n"
        " .E.... = Encoding supported\n"
        " ..V... = Video codec\n"
        " ..A... = Audio codec\n"
        " ..S... = Subtitle codec\n"
        " ...I.. = Intra frame-only codec\n"
        " ....L. = Lossy compression\n"
        " .....S = Lossless compression\n"
        " -------\n");
    for (unsigned i = 0; i < filled; ++i) {
        const AVCodecDescriptor* d = descriptors[i];
        if (std::strstr(d->name, "_deprecated")) continue;
        // The six columns match the legend above. A lossy video codec with a decoder, an encoder
        // and inter-frame coding shows as "DEV.L."; L and S can both be set, for a codec with both
        // modes.
        std::printf(" %c%c%c%c%c%c", avcodec_find_decoder(d->id) ? 'D' : '.',
                    avcodec_find_encoder(d->id) ? 'E' : '.', media_type_char(d->type),
                    (d->props & AV_CODEC_PROP_INTRA_ONLY) ? 'I' : '.',
                    (d->props & AV_CODEC_PROP_LOSSY) ? 'L' : '.',
                    (d->props & AV_CODEC_PROP_LOSSLESS) ? 'S' : '.');
        std::printf(" %-20s %s", d->name, d->long_name ? d->long_name : "");
        // Decoders and encoders are judged separately, so a row may carry either list, both or
        // neither.
        if (has_differently_named(d, false)) print_codecs_for_id(d->id, false);
        if (has_differently_named(d, true)) print_codecs_for_id(d->id, true);
        std::printf("\n");
    }
    // Frees just the array of pointers; the descriptors themselves belong to libavcodec.
    av_free(descriptors);
    std::fflush(stdout);
    return 0;
}

int list_filters() {
    std::fflush(stdout);
    std::printf(
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  .S. = Slice threading\n"
        "  ..C = Command support\n"
        "  A = Audio input/output\n"
        "  V = Video input/output\n"
        "  N = Dynamic number and/or type of input/output\n"
        "  | = Source or sink filter\n");
    void* state = nullptr;
    while (const AVFilter* filter = av_filter_iterate(&state)) {
        // Holds the pad signature, such as "V->V" for one video input and one video output.
        char description[64] = {};
        char* cursor = description;
        for (int output = 0; output < 2; ++output) {
            if (output) {
                *cursor++ = '-';
                *cursor++ = '>';
            }
            const AVFilterPad* pads = output ? filter->outputs : filter->inputs;
            const unsigned count = avfilter_filter_pad_count(filter, output);
            unsigned j = 0;
            for (; j < count; ++j) {
                // Keeps four bytes back. At worst 60 input letters are followed by "->", one 'N'
                // or '|' and the terminating zero, which fills the 64 bytes exactly.
                if (cursor >= description + sizeof description - 4) break;
                *cursor++ = media_type_char(avfilter_pad_get_type(pads, static_cast<int>(j)));
            }
            // With no fixed pads on this side, the flag tells a filter whose pads are set up at
            // run time ('N') from one with none there ('|'). A video source thus reads "|->V".
            if (j == 0) {
                const int dynamic = output ? AVFILTER_FLAG_DYNAMIC_OUTPUTS : AVFILTER_FLAG_DYNAMIC_INPUTS;
                *cursor++ = (filter->flags & dynamic) ? 'N' : '|';
            }
        }
        *cursor = 0;
        std::printf(" %c%c%c %-17s %-10s %s\n",
                    (filter->flags & AVFILTER_FLAG_SUPPORT_TIMELINE) ? 'T' : '.',
                    (filter->flags & AVFILTER_FLAG_SLICE_THREADS) ? 'S' : '.',
                    filter->process_command ? 'C' : '.', filter->name, description,
                    filter->description ? filter->description : "");
    }
    std::fflush(stdout);
    return 0;
}

// Failures are reported on standard error only; the caller gets no result. The three outcomes
// share the cleanup at the end, which also balances the network initialisation.
void probe_input(const std::string& url) {
    avformat_network_init();
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, url.c_str(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "Could not open input file '%s'", url.c_str());
    } else if (avformat_find_stream_info(context, nullptr) < 0) {
        std::fprintf(stderr, "Failed to retrieve input stream information");
    } else {
        av_dump_format(context, 0, url.c_str(), 0);
    }
    // After a failed open the context is null, which avformat_close_input accepts; after a failed
    // stream search it is still open and is closed here.
    avformat_close_input(&context);
    avformat_network_deinit();
}

}  // namespace zq::vornik::lumora::ffmpeg
