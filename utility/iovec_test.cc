/*
 * Drives IOVec over a socket pair and checks which bytes arrive, which buffers are destroyed and
 * which system calls are made. Tests fill the fixture's queue with TrackedBuffers, gather them
 * into one WriteCallback and write it out. The write shim, reset around each test, can shorten a
 * write or make large writev calls fail, so partial sends and retries happen at chosen points.
 */
#include "utility/iovec.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "utility/stream_buffer.h"
#include "utility/testing/sockets.h"
#include "utility/testing/write_shim.h"

namespace utility {
namespace {

using testing::pattern;
using testing::read_available;
using testing::SocketPair;

// A byte buffer that reports its destruction.
class TrackedBuffer : public WriteBuffer {
 public:
  // The base is built before bytes_, so data first points at the caller's string and is then moved
  // to the own copy. Without that, buffers made from a loop's local string would point at freed
  // bytes.
  TrackedBuffer(const std::string& bytes, std::vector<std::string>* destroyed)
      : WriteBuffer(bytes.data(), bytes.size()), bytes_(bytes), destroyed_(destroyed) {
    data = bytes_.data();
  }
  ~TrackedBuffer() override { destroyed_->push_back(bytes_); }

 private:
  std::string bytes_;
  std::vector<std::string>* destroyed_;
};

class IOVecTest : public ::testing::Test {
 protected:
  void SetUp() override { write_shim::reset(pair.fds[0]); }
  void TearDown() override { write_shim::reset(-1); }

  SocketPair pair;
  std::vector<std::string> destroyed;
  utils::Link2<WriteCallback> queue;
};

// The connection's gathering step: take the oldest, then let it absorb the
// ones behind it.
WriteCallback* gather(utils::Link2<WriteCallback>& queue) {
  // The queue must not be empty. Unlinking comes first, or front would return the same item again.
  // A merge takes the following item out of the queue, so the loop goes on until the queue is
  // empty or next refuses.
  WriteCallback* taken = queue.front();
  taken->unlink();
  while (WriteCallback* following = queue.front()) {
    WriteCallback* merged = taken->next(following);
    if (merged == nullptr) break;
    taken = merged;
  }
  return taken;
}

TEST_F(IOVecTest, PartialWritevDestroysFinishedBuffersAndTrimsTheCurrentOne) {
  const std::string a = pattern(10, 1), b = pattern(20, 2), c = pattern(30, 3);
  for (const std::string* bytes : {&a, &b, &c}) queue.push_back(new TrackedBuffer(*bytes, &destroyed));
  std::unique_ptr<WriteCallback> gathered(gather(queue));
  auto* iov = dynamic_cast<IOVec*>(gathered.get());
  ASSERT_NE(iov, nullptr);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(iov->size(), 60u);

  // Of 60 bytes 25 go out: all 10 of a and 15 of b, which leaves 5 of b and 35 in total.
  write_shim::state.budgets = {25};
  EXPECT_FALSE(iov->write(pair.fds[0]));
  EXPECT_EQ(destroyed, std::vector<std::string>{a});
  EXPECT_EQ(iov->rest, 35u);
  EXPECT_EQ(iov->entries[iov->first].iov_len, 5u);

  EXPECT_TRUE(iov->write(pair.fds[0]));
  EXPECT_EQ(read_available(pair.fds[1]), a + b + c);
  // The write that finishes everything destroys nothing, so b and c go with the gathered object.
  gathered.reset();
  EXPECT_EQ(destroyed.size(), 3u);
}

TEST_F(IOVecTest, LastEntryGoesOutWithWriteNotWritev) {
  const std::string a = pattern(10, 1), b = pattern(20, 2);
  queue.push_back(new TrackedBuffer(a, &destroyed));
  queue.push_back(new TrackedBuffer(b, &destroyed));
  std::unique_ptr<WriteCallback> gathered(gather(queue));
  // 15 bytes cover a and 5 of b, so one entry is left and the next call takes the plain write
  // path.
  write_shim::state.budgets = {15};
  EXPECT_FALSE(gathered->write(pair.fds[0]));
  EXPECT_EQ(write_shim::state.writev_calls, 1);
  EXPECT_TRUE(gathered->write(pair.fds[0]));
  EXPECT_EQ(write_shim::state.writev_calls, 1);
  EXPECT_EQ(write_shim::state.write_calls, 1);
  EXPECT_EQ(read_available(pair.fds[1]), a + b);
}

TEST_F(IOVecTest, ThousandsOfBuffersGoOutInCallsOfAtMost1024Entries) {
  std::string expected;
  for (int i = 0; i < 1500; ++i) {
    const std::string bytes = pattern(16, static_cast<unsigned>(i));
    expected += bytes;
    queue.push_back(new TrackedBuffer(bytes, &destroyed));
  }
  std::unique_ptr<WriteCallback> gathered(gather(queue));
  // Reading the peer after each unfinished write frees room in the socket, without which the loop
  // could spin forever.
  std::string received;
  while (!gathered->write(pair.fds[0])) received += read_available(pair.fds[1]);
  received += read_available(pair.fds[1]);
  EXPECT_EQ(received, expected);
  ASSERT_FALSE(write_shim::state.writev_entries.empty());
  EXPECT_EQ(write_shim::state.writev_entries.front(), 1024);
  for (int count : write_shim::state.writev_entries) EXPECT_LE(count, 1024);
}

TEST_F(IOVecTest, GatheringStopsAtAPieceThatIsNoByteBuffer) {
  const std::string a = pattern(10, 1), b = pattern(20, 2), c = pattern(5, 3);
  queue.push_back(new TrackedBuffer(a, &destroyed));
  queue.push_back(new TrackedBuffer(b, &destroyed));
  auto* stream = new StreamBuffer;
  stream->write(c.data(), c.size());
  queue.push_back(stream);
  queue.push_back(new TrackedBuffer(c, &destroyed));

  std::unique_ptr<WriteCallback> gathered(gather(queue));
  EXPECT_EQ(gathered->size(), 30u);
  EXPECT_EQ(queue.front(), stream);
  // A byte buffer followed by a stream buffer is not merged either.
  auto* single = new TrackedBuffer(a, &destroyed);
  EXPECT_EQ(single->next(stream), nullptr);
  delete single;
  while (WriteCallback* rest = queue.front()) delete rest;
}

TEST_F(IOVecTest, EinvalHalvesTheCountAndOtherErrorsRaise) {
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    const std::string bytes = pattern(16, static_cast<unsigned>(i));
    expected += bytes;
    queue.push_back(new TrackedBuffer(bytes, &destroyed));
  }
  std::unique_ptr<WriteCallback> gathered(gather(queue));
  // Calls with more than 2 entries fail with EINVAL, so the first write tries 8, 4 and then 2, and
  // failed tries are recorded too.
  write_shim::state.einval_above = 2;
  std::string received;
  while (!gathered->write(pair.fds[0])) received += read_available(pair.fds[1]);
  received += read_available(pair.fds[1]);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(write_shim::state.writev_entries[0], 8);
  EXPECT_EQ(write_shim::state.writev_entries[1], 4);
  EXPECT_EQ(write_shim::state.writev_entries[2], 2);

  queue.push_back(new TrackedBuffer(expected, &destroyed));
  queue.push_back(new TrackedBuffer(expected, &destroyed));
  gathered.reset(gather(queue));
  write_shim::state.einval_above = 0;
  pair.close_end(1);
  // Writing to a closed peer raises SIGPIPE, which would end the process; ignored, it turns into
  // an EPIPE error that write throws.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_THROW(gathered->write(pair.fds[0]), std::runtime_error);
}

}  // namespace
}  // namespace utility
