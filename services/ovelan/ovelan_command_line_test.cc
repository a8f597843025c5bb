// The engine's command line, run against the built program.
#include <sys/wait.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "utility/testing/child_process.h"
#include "utility/testing/temp_dir.h"

namespace {

using utility::testing::ProgramResult;

// The program of this build: under LUMORA_BINARY_DIR, else beside this
// test program, which is built into the same folder.
std::string ovelan_path() {
  if (const char* build = std::getenv("LUMORA_BINARY_DIR")) {
    std::string path = std::string(build) + "/services/ovelan/ovelan";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/ovelan";
}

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

const char* const version_line = "^ovelan R25\\.9/[0-9a-f]{40} libutility \\S+/[0-9a-f]{7} ffmpeg \\S+"
                                 "( lib[a-z]+ [0-9.]+ \\([0-9]+\\)){8}\n$";

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// "a|b" -> {"a", "b"}; the patterns here use "|" only at the top level.
std::vector<std::string> split_alternatives(const std::string& pattern) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar; (bar = pattern.find('|', start)) != std::string::npos; start = bar + 1) {
    parts.push_back(pattern.substr(start, bar - start));
  }
  parts.push_back(pattern.substr(start));
  return parts;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(OvelanCommandLine, Table) {
  utility::testing::TempDir dir;
  const std::string config = dir.file("engine.conf");
  write_file(config, "stream {\n connect { Demuxer#in\n Mux }\n}\n");
  const std::string dot = "digraph stream {\n\"Demuxer#in\" -> \"Mux\";\n}\n";
  // A cached configuration in use: the DOT comes from it.
  const std::string cached_main = dir.file("cached_main.conf");
  const std::string cached = dir.file("cached.conf");
  write_file(cached_main, "cached_config " + cached + "\nstream {\n connect { A\n B }\n}\n");
  write_file(cached, "stream {\n connect { Cached\n Pipeline }\n}\n");
  const std::string missing = dir.file("missing.conf");

  struct Case {
    std::vector<std::string> args;
    int status;
    // Standard output: exact text, or a regular expression it must match.
    std::string out;
    bool out_is_pattern;
    // Standard error: exact text, or a regular expression it must match
    // (searched anywhere).
    std::string err;
    bool err_is_pattern;
  } cases[] = {
      {{}, 0, "", false, version_line, true},
      {{"--version"}, 0, "", false, version_line, true},
      {{"--version", "engine.conf", "more"}, 0, "", false, version_line, true},
      {{"-h"}, 0, help_text, false, "", false},
      {{"--help", "--version"}, 0, help_text, false, "", false},
      // The lists are long: their legend, and one well-known entry.
      {{"--codecs"}, 0, "^Codecs:\n D\\.\\.\\.\\.\\. = Decoding supported\n|\n DEV\\.LS h264 ", true, "", false},
      {{"--filters"}, 0, "^Filters:\n  T\\.\\. = Timeline support\n|\n [T.][S.][C.] scale ", true, "", false},
      {{"--buildconf"}, 0, "^ffmpeg \\S+( lib[a-z]+ [0-9.]+ \\([0-9]+\\)){8}\n  configuration: .*\n$", true, "",
       false},
      {{"--dump", missing}, 0, "", false, "Could not open input file '" + missing + "'", false},
      {{"--dot", config}, 0, dot, false, "", false},
      {{"--dot", config, "ignored"}, 0, dot, false, "", false},
      {{"--dot", cached_main}, 0, "digraph stream {\n\"Cached\" -> \"Pipeline\";\n}\n", false,
       "\\[WARNING\\] Reading cached configuration " + cached, true},
      // Taken as configuration files of those names, which do not exist.
      {{"--codecs", "x"}, 1, "", false, "--codecs: cannot open file", true},
      {{"--dot"}, 1, "", false, "--dot: cannot open file", true},
      {{"--dump"}, 1, "", false, "--dump: cannot open file", true},
      // The exception's text alone on a line, and the same as an ERROR record.
      {{"--dot", missing}, 1, "", false,
       "^(?=(.|\n)*(?:^|\n)" + missing + ": cannot open file\n)(?=(.|\n)*\\[ovelan\\] \\[ERROR\\] toplevel exception: " +
           missing + ": cannot open file\n)",
       true},
  };
  // All at once: the failing cases each pause two seconds before they end.
  std::vector<std::unique_ptr<utility::testing::ChildProcess>> children;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ovelan_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    children.push_back(std::make_unique<utility::testing::ChildProcess>(argv));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    int status = children[i]->finish();
    ProgramResult result{status, children[i]->out(), children[i]->err()};
    EXPECT_EQ(exit_status(result.status), c.status) << shown << "\n" << result.err;
    if (c.out_is_pattern) {
      // Alternatives separated by "|" at the top level must each be found.
      for (const std::string& part : split_alternatives(c.out)) {
        EXPECT_TRUE(std::regex_search(result.out, std::regex(part))) << shown << ": " << part << "\n"
                                                                      << result.out.substr(0, 400);
      }
    } else {
      EXPECT_EQ(result.out, c.out) << shown;
    }
    if (c.err_is_pattern) {
      EXPECT_TRUE(std::regex_search(result.err, std::regex(c.err))) << shown << "\n" << result.err;
    } else {
      EXPECT_EQ(result.err, c.err) << shown;
    }
  }
}

}  // namespace
