#pragma once

#include <iosfwd>
#include <string>

namespace zq::vornik::lumora::ffmpeg {

// The texts behind the engine's informational command-line options.

// FFmpeg's release and the version of each library the program was built
// against, on one line.
void print_ffmpeg_versions(std::ostream& out);
// The banner and FFmpeg's build configuration, on standard output.
void print_ffmpeg_build();
// Every codec with its capabilities, on standard output; returns 0.
int list_codecs();
// Every filter with its pads and capabilities, on standard output; returns 0.
int list_filters();
// Opens an input and dumps its streams to standard error.
void probe_input(const std::string& url);

}  // namespace zq::vornik::lumora::ffmpeg
