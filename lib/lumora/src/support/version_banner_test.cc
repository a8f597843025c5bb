/*
 * Matches the identification text against one pattern and then checks its parts against each
 * other: the commit ids, the packed version numbers and the order of the libraries. The tests of
 * the printed line reuse that pattern or write_version itself, so they concentrate on the program
 * name and on when a line appears.
 */
#include "support/version_banner.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "support/build_identity.h"
#include "utility/library_version.h"

namespace zq::vornik::lumora {
namespace {

// Group 1 is the full commit, group 2 the seven digits in the library version, group 3 the run of
// eight library entries. The repeated inner group does not capture, so group 3 holds the whole run
// and not just its last entry.
const char* const identification_pattern =
    "R25\\.9/([0-9a-f]{40}) libutility [A-Za-z0-9._/-]+/([0-9a-f]{7}) ffmpeg [^ ]+"
    "((?: lib[a-z]+ [0-9]+\\.[0-9]+\\.[0-9]+ \\([0-9]+\\)){8})";

TEST(VersionBanner, IdentificationNamesReleaseCommitLibraryAndEveryFfmpegLibrary) {
  std::ostringstream out;
  // The extra text shows that the stream is returned and that no line end comes before it.
  write_version(out) << "|next";
  std::smatch match;
  // The match results point into this string, so it has to be a named variable that outlives them.
  std::string text = out.str();
  ASSERT_TRUE(std::regex_match(text, match, std::regex(std::string(identification_pattern) + "\\|next"))) << text;
  // The base library and the program come from one tree and one revision.
  EXPECT_EQ(match[1].str().substr(0, 7), match[2].str());
  EXPECT_EQ(match[1].str(), build_commit);

  std::string libraries = match[3].str();
  std::regex library(" (lib[a-z]+) ([0-9]+)\\.([0-9]+)\\.([0-9]+) \\(([0-9]+)\\)");
  std::string names;
  for (auto it = std::sregex_iterator(libraries.begin(), libraries.end(), library); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    names += m[1].str() + " ";
    // The number in brackets is the version packed as major * 65536 + minor * 256 + micro: 2.3.4
    // gives 131072 + 768 + 4 = 131844.
    int packed = std::stoi(m[2].str()) * 65536 + std::stoi(m[3].str()) * 256 + std::stoi(m[4].str());
    EXPECT_EQ(std::to_string(packed), m[5].str()) << m[1];
  }
  EXPECT_EQ(names, "libavutil libavcodec libavformat libavdevice libavfilter libswscale libswresample libpostproc ");
}

TEST(VersionBanner, VersionLineNamesTheProgramByItsLastPathComponent) {
  struct Case {
    const char* program;
    const char* name;
  } cases[] = {
      {"/usr/local/bin/ovelan", "ovelan"},
      {"./build/services/ovelan/ovelan", "ovelan"},
      {"ovelan", "ovelan"},
      {"relay/", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    print_version(c.program);
    std::string line = testing::internal::GetCapturedStderr();
    std::ostringstream expected;
    // The expected line comes from write_version as well, so only the name is under test. For
    // "relay/" the line begins with the blank.
    write_version(expected << c.name << ' ') << '\n';
    EXPECT_EQ(line, expected.str()) << c.program;
  }
}

TEST(VersionBanner, EmptyCommandLinePrintsTheLineOthersPrintNothing) {
  char program[] = "/opt/lumora/ovelan";
  char argument[] = "engine.conf";
  char* argv[] = {program, argument, nullptr};

  testing::internal::CaptureStderr();
  version_on_empty_command_line(2, argv);
  // Has to return for two arguments, or the test process itself would end here.
  exit_on_empty_command_line(2, argv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  // The second element is still in argv; the count alone decides.
  version_on_empty_command_line(1, argv);
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(std::string("ovelan ") + identification_pattern + "\n")));
}

TEST(VersionBannerDeathTest, EmptyCommandLineEndsWithStatusOneAfterTheLine) {
  char program[] = "bin/relay";
  char* argv[] = {program, nullptr};
  // The block runs in a child process. If the call returned, the extra line and the exit status 0
  // would both fail the test.
  EXPECT_EXIT(
      {
        exit_on_empty_command_line(1, argv);
        std::fputs("main went on\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(1), std::string("^relay R25\\.9/[0-9a-f]{40} libutility [^\n]*\n$"));
}

}  // namespace
}  // namespace zq::vornik::lumora
