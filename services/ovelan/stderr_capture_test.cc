/*
 * Checks how captured standard error is split into lines, copied to a terminal and told apart from
 * the process's own log records. The line tests go through pump, which feeds pump_stderr_lines
 * from real pipes and returns what both outputs received; the record test calls is_own_log_record
 * directly.
 */
#include "stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zq::vornik::lumora::ovelan {
namespace {

struct Pumped {
  std::vector<std::string> lines;
  std::string terminal;
};

// Writes `input` into a pipe from another thread (a full pipe would block a
// single thread) and pumps the read end, with a second pipe standing in for
// the terminal when `with_terminal` is set.
Pumped pump(const std::string& input, bool with_terminal) {
  int source[2];
  int terminal[2] = {-1, -1};
  EXPECT_EQ(pipe(source), 0);
  if (with_terminal) EXPECT_EQ(pipe(terminal), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(source[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the write end gives the pump its end of input; without it fgets would wait forever.
    close(source[1]);
  });
  Pumped result;
  std::thread terminal_reader;
  if (with_terminal) {
    // Drains the second pipe while the pump writes to it, since a full pipe would block the pump.
    terminal_reader = std::thread([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(terminal[0], buffer, sizeof buffer)) > 0;) result.terminal.append(buffer, n);
    });
  }
  FILE* in = fdopen(source[0], "r");
  pump_stderr_lines(in, terminal[1], [&](const char* text) { result.lines.emplace_back(text); });
  fclose(in);
  writer.join();
  if (with_terminal) {
    // The terminal reader's loop ends when read returns 0, which needs the write end closed, so
    // this close must precede the join.
    close(terminal[1]);
    terminal_reader.join();
    close(terminal[0]);
  }
  return result;
}

// fgets with a size of 1023 returns at most 1022 characters, so 3000 becomes 1022 + 1022 + 956. A
// line of exactly 1022 leaves its newline for the next read, which arrives as an empty piece.
TEST(StderrCapture, LinesBecomePiecesOfAtMost1022CharactersWithoutLineEnds) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<size_t> lengths;
    std::vector<std::string> texts;  // checked when given
  } cases[] = {
      {"3000-character line", std::string(3000, 'x') + "\n", {1022, 1022, 956}, {}},
      {"exactly 1022 then its line end", std::string(1022, 'y') + "\n", {1022, 0}, {}},
      {"carriage return and line feed only", "\r\n", {0}, {""}},
      {"several line ends", "one\r\r\n\ntwo\n", {3, 0, 3}, {"one", "", "two"}},
      {"last line without line end", "first\nlast", {5, 4}, {"first", "last"}},
      {"nothing", "", {}, {}},
  };
  for (const Case& c : cases) {
    Pumped result = pump(c.input, false);
    std::vector<size_t> lengths;
    for (const std::string& line : result.lines) lengths.push_back(line.size());
    EXPECT_EQ(lengths, c.lengths) << c.name;
    if (!c.texts.empty()) EXPECT_EQ(result.lines, c.texts) << c.name;
  }
}

// The terminal copy is made before line ends are stripped, hence the equality with the whole
// input. The 1500 z's arrive as 1022 and 478, giving four lines in all.
TEST(StderrCapture, TerminalGetsEveryPieceAsRead) {
  std::string input = "FFmpeg says hello\r\n" + std::string(1500, 'z') + "\nend";
  Pumped result = pump(input, true);
  EXPECT_EQ(result.terminal, input);
  ASSERT_EQ(result.lines.size(), 4u);
  EXPECT_EQ(result.lines[0], "FFmpeg says hello");
  EXPECT_EQ(result.lines[1] + result.lines[2], std::string(1500, 'z'));
  EXPECT_EQ(result.lines[3], "end");
}

// The match starts at the first closing bracket and compares with "] [4242] [", so 42420 and 424
// both fail on the id. The time is checked for its length, not its content, which is why the h264
// row with a matching second bracket counts as own.
TEST(StderrCapture, OwnLogRecordsAreRecognisedByTheProcessId) {
  struct Case {
    const char* text;
    bool own;
  } cases[] = {
      {"[1797625288] [4242] [ovelan] [INFO] Started", true},
      {"[2026-12-18 20:30:51.065] [4242] [std_err] [INFO] x", true},
      {"[1797625288] [42420] [ovelan] [INFO] Started", false},
      {"[1797625288] [424] [ovelan] [INFO] Started", false},
      {"[h264 @ 0x55d0] [4242] [x", true},
      {"[h264 @ 0x55d0c2a0] non-existing PPS 0 referenced", false},
      {"4242 plain text", false},
      {"", false},
      {"[no closing bracket 4242", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_log_record(c.text, "4242"), c.own) << c.text;
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
