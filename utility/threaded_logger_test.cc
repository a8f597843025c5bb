/*
 * These tests run real loggers against files in a temporary directory and compare what the files
 * hold. Since output happens on another thread, each test first waits for it, through flush(),
 * stop() or the destructor at the end of a block, and only then reads. They cover order, stopping,
 * rotation, two loggers on one file, and fork.
 */
#include "utility/threaded_logger.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "utility/testing/temp_dir.h"

namespace utility::logger {
namespace {

std::vector<std::string> numbered(const std::string& tag, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(tag + std::to_string(i));
  return lines;
}

TEST(ThreadedLoggerTest, StopWritesEverythingQueuedInOrderAcrossLargeBatches) {
  utility::testing::TempDir dir;
  std::string path = dir.file("big.log");
  // More lines than one writev takes, queued before the writer can drain.
  std::vector<std::string> expected = numbered("line ", 5000);
  {
    ThreadedLogger logger;
    // Requested before the first line is queued, so no line can go to standard error.
    logger.reopen(path);
    for (const auto& line : expected) logger.write(line + "\n");
  }
  EXPECT_EQ(utility::testing::read_lines(path), expected);
}

TEST(ThreadedLoggerTest, LinesQueuedAfterStopAreNotWritten) {
  utility::testing::TempDir dir;
  std::string path = dir.file("stopped.log");
  ThreadedLogger logger;
  logger.reopen(path);
  logger.write("kept\n");
  logger.stop();
  // Raises queued_total_ to 2 while written_total_ stays at 1, so the flush below can return only
  // through writer_done_.
  logger.write("late\n");
  logger.flush();  // returns at once: the writer has ended
  EXPECT_EQ(utility::testing::read_file(path), "kept\n");
}

TEST(ThreadedLoggerTest, ReopenAfterRotationStartsTheNewFile) {
  utility::testing::TempDir dir;
  std::string path = dir.file("svc.log");
  std::string rotated = dir.file("svc.log.1");
  ThreadedLogger logger;
  logger.reopen(path);
  logger.write("first\n");
  logger.flush();
  ASSERT_EQ(rename(path.c_str(), rotated.c_str()), 0);
  // Renaming does not affect an open descriptor, so this line follows the file to its new name. It
  // must be flushed before reopen(), because a pending reopen is carried out ahead of the lines
  // taken with it.
  logger.write("still old\n");
  logger.flush();
  logger.reopen(path);
  logger.write("second\n");
  logger.flush();
  EXPECT_EQ(utility::testing::read_file(rotated), "first\nstill old\n");
  EXPECT_EQ(utility::testing::read_file(path), "second\n");
}

TEST(ThreadedLoggerTest, TwoWritersSharingAFileKeepLinesWhole) {
  utility::testing::TempDir dir;
  std::string path = dir.file("shared.log");
  constexpr int kLines = 3000;
  std::string long_tail(300, 'z');
  {
    ThreadedLogger a, b;
    a.reopen(path);
    b.reopen(path);
    // Holds each producer until both have started, so that their writes overlap.
    std::latch go(2);
    auto produce = [&](ThreadedLogger& logger, const char* tag) {
      go.arrive_and_wait();
      for (int i = 0; i < kLines; ++i) logger.write(std::string(tag) + std::to_string(i) + long_tail + "\n");
    };
    std::thread ta(produce, std::ref(a), "a");
    std::thread tb(produce, std::ref(b), "b");
    ta.join();
    tb.join();
  }
  auto lines = utility::testing::read_lines(path);
  ASSERT_EQ(lines.size(), 2u * kLines);
  // Each logger must keep its own lines in order, but the two may mix in any way, so each has its
  // own counter.
  int next_a = 0, next_b = 0;
  for (const auto& line : lines) {
    ASSERT_GE(line.size(), long_tail.size() + 2);
    ASSERT_EQ(line.substr(line.size() - long_tail.size()), long_tail) << line;
    int& next = line[0] == 'a' ? next_a : next_b;
    // The number sits between the one-letter tag and the tail: line a17 has 1 + 2 + 300 = 303
    // characters, which leaves 2 for the number.
    ASSERT_EQ(line.substr(1, line.size() - 1 - long_tail.size()), std::to_string(next)) << line;
    ++next;
  }
}

TEST(ThreadedLoggerTest, ForkedChildNeitherWaitsForNorJoinsTheMissingWriter) {
  utility::testing::TempDir dir;
  std::string path = dir.file("fork.log");
  ThreadedLogger logger;
  logger.reopen(path);
  logger.write("parent\n");
  logger.flush();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a hang shows up as SIGALRM instead of a stuck test
    // Goes into the child's own copy of the queue, so it must not show up in the parent's output.
    logger.write("child\n");
    logger.flush();
    logger.stop();
    // Leaves without running destructors or the remaining tests in the child.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  logger.write("parent again\n");
  logger.flush();
  EXPECT_EQ(utility::testing::read_file(path), "parent\nparent again\n");
}

}  // namespace
}  // namespace utility::logger
