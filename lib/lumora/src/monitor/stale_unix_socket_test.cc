#include "monitor/stale_unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

// A bound unix socket at `path`, listening or not.
int bound_socket(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
  if (listening) {
    EXPECT_EQ(::listen(fd, 5), 0);
  }
  return fd;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(StaleUnixSocket, RemovesOnlyADeadSocket) {
  utility::testing::TempDir dir;

  // A socket whose process is gone: bound, never or no longer listening.
  const std::string dead = dir.file("dead.sock");
  ::close(bound_socket(dead, true));
  ASSERT_TRUE(exists(dead));
  EXPECT_TRUE(remove_stale_unix_socket(dead));
  EXPECT_FALSE(exists(dead));

  // A live listener keeps its file.
  const std::string live = dir.file("live.sock");
  const int listener = bound_socket(live, true);
  EXPECT_FALSE(remove_stale_unix_socket(live));
  EXPECT_TRUE(exists(live));
  ::close(listener);

  // Files that are not sockets are never touched.
  const std::string plain = dir.file("config.info");
  std::ofstream(plain) << "precious";
  EXPECT_FALSE(remove_stale_unix_socket(plain));
  EXPECT_TRUE(exists(plain));
  EXPECT_FALSE(remove_stale_unix_socket(dir.path()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  const std::string link = dir.file("link.sock");
  std::filesystem::create_symlink(live, link);
  EXPECT_FALSE(remove_stale_unix_socket(link));
  EXPECT_TRUE(exists(link));

  EXPECT_FALSE(remove_stale_unix_socket(dir.file("missing.sock")));
}

}  // namespace
}  // namespace zq::vornik::lumora
