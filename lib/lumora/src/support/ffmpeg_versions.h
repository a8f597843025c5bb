#pragma once

#include <iosfwd>

namespace zq::vornik::lumora::ffmpeg {

// The FFmpeg release and the versions of its libraries as the headers this
// program was built with give them (not as the loaded libraries report):
// "5.1.9 libavutil 57.28.100 (3742820) libavcodec ..." on one line, no line
// end.
std::ostream& print_ffmpeg_versions(std::ostream& out);

}  // namespace zq::vornik::lumora::ffmpeg
