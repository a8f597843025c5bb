/*
 * Pushes real files through the different kinds of file send over a socket pair and compares the
 * bytes that arrive at the other end. The fixture writes a 300000-byte pattern and shrinks the
 * send buffer, so a large file needs several write() calls with the peer drained in between. Other
 * tests cover descriptor ownership, missing and truncated files, large offsets, and ordering on a
 * connection.
 */
#include "utility/send_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <memory>
#include <string>

#include "utility/os_error.h"
#include "utility/protocol.h"
#include "utility/reactor.h"
#include "utility/send_file_base.h"
#include "utility/shared_file.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/sockets.h"
#include "utility/testing/temp_dir.h"

namespace utility {
namespace {

using testing::pattern;
using testing::read_available;
using testing::run_until;
using testing::SocketPair;
using testing::TempDir;

// F_GETFD changes nothing and fails on a closed descriptor.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

class SendFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("media.ts");
    content = pattern(300000);
    std::ofstream(path, std::ios::binary) << content;
    pair.small_send_buffer(0);
  }

  // Calls write until done, draining the peer; returns what arrived and
  // counts the calls.
  std::string send_all(WriteCallback& send, int* calls = nullptr) {
    std::string received;
    // Starts at 1 because the call that finally returns true does not enter the loop body.
    int count = 1;
    while (!send.write(pair.fds[0])) {
      received += read_available(pair.fds[1]);
      ++count;
    }
    if (calls != nullptr) *calls = count;
    return received + read_available(pair.fds[1]);
  }

  TempDir dir;
  std::string path;
  std::string content;
  SocketPair pair;
};

TEST_F(SendFileTest, EveryKindSendsTheRightBytesAcrossPartialSends) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  SendFile borrowed(fd, 1000);
  int calls = 0;
  EXPECT_EQ(send_all(borrowed, &calls), content.substr(1000));
  EXPECT_GT(calls, 1);
  // SendFile only borrows the descriptor, so it must still be open after the send.
  EXPECT_TRUE(is_open(fd));
  ::close(fd);

  NamedSendFile named(path, 0);
  EXPECT_EQ(named.size(), content.size());
  EXPECT_EQ(send_all(named), content);

  NamedSendFile range(path, 7, 5000);
  EXPECT_EQ(send_all(range), content.substr(7, 5000));

  auto shared = boost::intrusive_ptr<SharedFile>(new SharedFile(path));
  SharedSendFile piece(shared, 250000, 50000);
  EXPECT_EQ(send_all(piece), content.substr(250000));

  auto info = boost::make_shared<FdInfo>(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  SendFileBase whole(info, 0, static_cast<uint64_t>(info->size));
  EXPECT_EQ(send_all(whole), content);
  // A count past the end is capped at the file.
  SendFileBase capped(info, 299990, 1000);
  EXPECT_EQ(capped.size(), 10u);
  EXPECT_EQ(send_all(capped), content.substr(299990));
}

TEST_F(SendFileTest, NothingLeftIsDoneAtTheFirstCall) {
  // The offset equals the file size, so remaining is 0 and write() returns before it calls
  // sendfile.
  NamedSendFile at_end(path, static_cast<off_t>(content.size()));
  EXPECT_EQ(at_end.size(), 0u);
  EXPECT_TRUE(at_end.write(pair.fds[0]));
}

TEST_F(SendFileTest, MissingFileNamesThePath) {
  const std::string missing = dir.file("gone.ts");
  for (int kind = 0; kind < 2; ++kind) {
    try {
      if (kind == 0) NamedSendFile send(missing, 0);
      if (kind == 1) SharedFile file(missing);
      FAIL() << "opening a missing file must raise";
    } catch (const OSError& e) {
      EXPECT_EQ(e.errno_value, ENOENT);
      // Only the tail is compared, so whatever text OSError puts in front does not matter.
      const std::string tail = "opening " + missing;
      const std::string text = e.what();
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
  }
}

TEST_F(SendFileTest, FileTruncatedDuringTheSendIsAnErrorNotAStall) {
  NamedSendFile send(path, 0);
  ASSERT_FALSE(send.write(pair.fds[0]));
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  // The drain makes room in the socket; otherwise sendfile could report EAGAIN instead of the
  // early end of the file.
  read_available(pair.fds[1]);
  EXPECT_THROW(send.write(pair.fds[0]), std::runtime_error);
}

TEST_F(SendFileTest, SharedFileStaysOpenUntilItsLastSendIsGone) {
  auto* file = new SharedFile(path);
  // Copied out, because the object is gone by the time the number is last checked.
  const int fd = file->fd;
  // Both pointers are made from the same raw pointer and still share one count, because an
  // intrusive count lives in the object itself.
  auto first = std::make_unique<SharedSendFile>(boost::intrusive_ptr<SharedFile>(file), 0, 10);
  auto second = std::make_unique<SharedSendFile>(boost::intrusive_ptr<SharedFile>(file), 10, 10);
  first.reset();
  EXPECT_TRUE(is_open(fd));
  EXPECT_EQ(send_all(*second), content.substr(10, 10));
  second.reset();
  EXPECT_FALSE(is_open(fd));
}

TEST_F(SendFileTest, OffsetsAndSizesBeyondFourGigabytesWork) {
  const std::string sparse = dir.file("sparse.bin");
  // 5 * 2^30 is 5368709120, which does not fit in 32 bits, so an offset or size narrowed on the
  // way would show.
  const int64_t far = (int64_t{5} << 30);
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Writing three bytes at that offset leaves a hole before them, so the file is 5368709123
    // bytes long without that much data being written.
    ASSERT_EQ(pwrite(fd, "end", 3, far), 3);
    ::close(fd);
  }
  auto info = boost::make_shared<FdInfo>(open(sparse.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(info->size, far + 3);
  SendFileBase tail(info, far, 3);
  EXPECT_EQ(send_all(tail), "end");
  NamedSendFile named(sparse, far);
  EXPECT_EQ(named.size(), 3u);
  EXPECT_EQ(send_all(named), "end");
}

TEST(SendFileOnAConnection, QueuedFileFollowsQueuedBytes) {
  Reactor::instance();
  TempDir dir;
  const std::string path = dir.file("segment.ts");
  const std::string content = pattern(100000);
  std::ofstream(path, std::ios::binary) << content;
  SocketPair pair;
  auto connection = boost::make_shared<Protocol>();
  connection->attach(pair.release(0));
  connection->write("HEAD\r\n", 6);
  connection->queue(new NamedSendFile(path, 0));
  std::string received;
  ASSERT_TRUE(run_until([&] {
    received += read_available(pair.fds[1]);
    // The 6 is the length of the header bytes queued ahead of the file; the comparison below then
    // checks the order.
    return received.size() == content.size() + 6;
  }));
  EXPECT_EQ(received, "HEAD\r\n" + content);
  connection->kill();
}

}  // namespace
}  // namespace utility
