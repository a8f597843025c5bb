/*
 * Checks the wrappers on a real file and a symbolic link in a temporary directory, then the exact
 * text of their errors.
 */
#include "utility/file_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "utility/os_error.h"
#include "utility/testing/temp_dir.h"

namespace utility {
namespace {

TEST(FileStatTest, ReportsFileLinkAndDescriptor) {
  testing::TempDir dir;
  std::string file = dir.file("data");
  std::ofstream(file) << "12345";
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  EXPECT_EQ(stat_file(file).st_size, 5);
  // The same link is examined twice: stat follows it to the regular file, while lstat reports the
  // link.
  EXPECT_TRUE(S_ISREG(stat_file(link).st_mode));
  EXPECT_TRUE(S_ISLNK(lstat_file(link.c_str()).st_mode));
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fstat_fd(fd).st_size, 5);
  close(fd);
}

TEST(FileStatTest, FailuresNameCallAndTarget) {
  testing::TempDir dir;
  std::string missing = dir.file("missing");
  // The calls are stored as closures so one loop can check them all. Expected texts contain the
  // errno number, its system message, and the failed call with its path or descriptor.
  struct Case {
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {[&] { stat_file(missing); }, "errno=2(No such file or directory):stat(" + missing + ")"},
      {[&] { lstat_file(missing.c_str()); }, "errno=2(No such file or directory):lstat(" + missing + ")"},
      {[] { fstat_fd(-1); }, "errno=9(Bad file descriptor):fstat(-1)"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only if the call did not throw, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

}  // namespace
}  // namespace utility
