/*
 * Writes the FFmpeg release and its library versions to a stream, taking the numbers from version
 * macros when compiled. Each library goes through one helper that starts with a space, which keeps
 * the entries apart on a single line. The stream is returned so that calls can be chained.
 */
#include "support/ffmpeg_versions.h"

#include <ostream>

extern "C" {
#include <libavcodec/version.h>
#include <libavdevice/version.h>
#include <libavfilter/version.h>
#include <libavformat/version.h>
#include <libavutil/ffversion.h>
#include <libavutil/version.h>
#include <libpostproc/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

namespace zq::vornik::lumora::ffmpeg {

namespace {

// The bracketed number gives major, minor and micro their own bit ranges, so that versions compare
// as plain integers while minor and micro stay below 256: 1.2.3 gives 65536 + 512 + 3 = 66051.
void print_library(std::ostream& out, const char* name, int major, int minor, int micro) {
  out << ' ' << name << ' ' << major << '.' << minor << '.' << micro << " (" << (major * 65536 + minor * 256 + micro)
      << ')';
}

}  // namespace

std::ostream& print_ffmpeg_versions(std::ostream& out) {
  out << FFMPEG_VERSION;
  print_library(out, "libavutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR, LIBAVUTIL_VERSION_MICRO);
  print_library(out, "libavcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO);
  print_library(out, "libavformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR, LIBAVFORMAT_VERSION_MICRO);
  print_library(out, "libavdevice", LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_MINOR, LIBAVDEVICE_VERSION_MICRO);
  print_library(out, "libavfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MINOR, LIBAVFILTER_VERSION_MICRO);
  print_library(out, "libswscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR, LIBSWSCALE_VERSION_MICRO);
  print_library(out, "libswresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MINOR,
                LIBSWRESAMPLE_VERSION_MICRO);
  print_library(out, "libpostproc", LIBPOSTPROC_VERSION_MAJOR, LIBPOSTPROC_VERSION_MINOR, LIBPOSTPROC_VERSION_MICRO);
  return out;
}

}  // namespace zq::vornik::lumora::ffmpeg
