#pragma once

#include <iosfwd>

namespace zq::vornik::lumora {

// Every service identifies its build the same way: release "/" commit
// " libutility " base-library version " ffmpeg " FFmpeg versions. No line
// end, so callers can go on writing on the same line.
std::ostream& write_version(std::ostream& out);

// One line on standard error: the last path component of `program`, a
// blank, the build identification, "\n".
void print_version(const char* program);

// With no argument after the program name: print_version(argv[0]).
void version_on_empty_command_line(int argc, char* const* argv);

// With no argument after the program name: print_version(argv[0]), then end
// the process at once with status 1 (no exit handlers, no destructors).
void exit_on_empty_command_line(int argc, char* const* argv);

}  // namespace zq::vornik::lumora
