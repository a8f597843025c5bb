/*
 * Builds the identification text and prints it for programs started without arguments.
 * write_version is the shared core, print_version puts the program name in front and sends one
 * line to standard error, and the two command-line checks differ only in whether the process then
 * ends.
 */
#include "support/version_banner.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "support/build_identity.h"
#include "support/ffmpeg_info.h"
#include "utility/library_version.h"

namespace zq::vornik::lumora {

std::ostream& write_version(std::ostream& out) {
  out << build_release << '/' << build_commit << " libutility " << utility::library_version << " ffmpeg ";
  ffmpeg::print_ffmpeg_versions(out);
  return out;
}

void print_version(const char* program) {
  // Without a slash the whole string is the name; with a trailing one, as in "relay/", the name is
  // empty.
  const char* slash = std::strrchr(program, '/');
  std::ostringstream line;
  line << (slash != nullptr ? slash + 1 : program) << ' ';
  write_version(line) << '\n';
  // One write, so the whole line is out before an immediate _exit and does
  // not interleave with other writers.
  std::string text = line.str();
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

void version_on_empty_command_line(int argc, char* const* argv) {
  if (argc == 1) print_version(argv[0]);
}

void exit_on_empty_command_line(int argc, char* const* argv) {
  // An argc of 0 returns here too, so argv[0] is not read when it is null.
  if (argc != 1) return;
  print_version(argv[0]);
  _exit(1);
}

}  // namespace zq::vornik::lumora
