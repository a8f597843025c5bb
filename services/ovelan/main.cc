// ovelan: the configuration-driven pipeline engine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <span>

#include <boost/property_tree/ptree.hpp>

#include "builder/configuration.h"
#include "builder/dot_output.h"
#include "service.h"
#include "support/ffmpeg_info.h"
#include "support/version_banner.h"

namespace {

const char* const help_text =
    "Usage: ovelan configuration\n"
    "\n"
    "Ovelan usage information.\n"
    "\n"
    "Options:\n"
    "\n"
    "  --dot CONFIG          display configuration in graphviz DOT format and exit\n"
    "  --dump URL            dump metadata from specified URL and exit\n"
    "  --codecs              show supported codecs and exit\n"
    "  --filters             show supported filters and exit\n"
    "  --buildconf           show build configuration and exit\n"
    "  --version             show program's version and exit\n"
    "  -h, --help            show this help message and exit\n";

bool is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

int run(int argc, char** argv) {
  namespace lumora = zq::vornik::lumora;
  if (argc == 1 || is(argv[1], "--version")) {
    char* program_only[] = {argv[0], nullptr};
    lumora::version_on_empty_command_line(1, program_only);
    std::exit(0);
  }
  if (is(argv[1], "-h") || is(argv[1], "--help")) {
    std::fputs(help_text, stdout);
    std::exit(0);
  }
  if (argc == 2 && is(argv[1], "--codecs")) {
    lumora::ffmpeg::list_codecs();
    std::exit(0);
  }
  if (argc == 2 && is(argv[1], "--filters")) {
    lumora::ffmpeg::list_filters();
    std::exit(0);
  }
  if (argc == 2 && is(argv[1], "--buildconf")) {
    lumora::ffmpeg::print_ffmpeg_build();
    std::exit(0);
  }
  if (argc >= 3 && is(argv[1], "--dump")) {
    lumora::ffmpeg::probe_input(argv[2]);
    std::exit(0);
  }
  if (argc >= 3 && is(argv[1], "--dot")) {
    lumora::ovelan::load_cached_config(std::span<char* const>(argv + 2, static_cast<size_t>(argc - 2)));
    lumora::ovelan::print_dot(std::cout, lumora::ovelan::config_in_use->get_child("stream"));
    std::cout.flush();
    return 0;
  }
  lumora::ovelan::run_service(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    zq::vornik::lumora::ovelan::exit_on_exception(error.what());
  }
}
