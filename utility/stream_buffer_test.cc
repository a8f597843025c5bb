/*
 * Runs StreamBuffer over a socket pair and checks both the bytes that reach the peer and how they
 * were sent. The write_shim state serves two ends: tests set limits in it to provoke short writes
 * and EINVAL, and read its call counts and entry counts afterwards. The fixture resets it around
 * each test so that neither carries over. Several tests call flush_pending themselves so that they
 * can inspect the entries before anything is sent.
 */
#include "utility/stream_buffer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>

#include "utility/os_error.h"
#include "utility/testing/sockets.h"
#include "utility/testing/write_shim.h"

namespace utility {
namespace {

using testing::pattern;
using testing::read_available;
using testing::SocketPair;

class StreamBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { write_shim::reset(pair.fds[0]); }
  void TearDown() override { write_shim::reset(-1); }

  // Sends until done, reading the peer between calls; returns what arrived.
  std::string send_all(StreamBuffer& buffer) {
    std::string received;
    // The round limit turns a buffer that never finishes into a failed comparison instead of a
    // hang. Reading between calls makes room in the socket for more.
    for (int round = 0; round < 100000 && !buffer.write(pair.fds[0]); ++round) {
      received += read_available(pair.fds[1]);
    }
    // The call that returns true ends the loop before its bytes are read, so they are collected
    // here.
    return received + read_available(pair.fds[1]);
  }

  SocketPair pair;
};

TEST_F(StreamBufferTest, SmallContentGoesOutWithOneWrite) {
  // Allocated with new so that the class's pooled operator new and delete are used as well.
  auto* buffer = new StreamBuffer;
  buffer->write("0123456789", 10);
  EXPECT_EQ(buffer->size(), 10u);
  EXPECT_TRUE(buffer->write(pair.fds[0]));
  EXPECT_EQ(write_shim::state.write_calls, 1);
  EXPECT_EQ(write_shim::state.writev_calls, 0);
  EXPECT_EQ(read_available(pair.fds[1]), "0123456789");
  delete buffer;
}

TEST_F(StreamBufferTest, LargeWriteFillsChunksAndGoesOutInOneWritev) {
  StreamBuffer buffer;
  const std::string data = pattern(20000);
  buffer.write(data.data(), data.size());
  buffer.flush_pending();
  // 20000 bytes fill two chunks of 8192 and put 3616 in a third. Separate chunks are not
  // contiguous, so each has its own entry.
  ASSERT_EQ(buffer.iovecs.size(), 3u);
  EXPECT_EQ(buffer.iovecs[0].iov_len, 8192u);
  EXPECT_EQ(buffer.iovecs[1].iov_len, 8192u);
  EXPECT_EQ(buffer.iovecs[2].iov_len, 3616u);
  EXPECT_TRUE(buffer.write(pair.fds[0]));
  EXPECT_EQ(write_shim::state.writev_entries, std::vector<int>{3});
  EXPECT_EQ(read_available(pair.fds[1]), data);
}

TEST_F(StreamBufferTest, WriteAppendWriteKeepsOrderAndReferencesCallerMemory) {
  StreamBuffer buffer;
  const std::string caller = pattern(100, 3);
  buffer.write("abcde", 5);
  // At 100 bytes the piece is above kSmallAppend, so it is referenced. The bytes written next
  // cannot extend an entry that points to caller memory, which makes three entries.
  buffer.append(caller.data(), caller.size());
  buffer.write("vwxyz", 5);
  buffer.flush_pending();
  ASSERT_EQ(buffer.iovecs.size(), 3u);
  EXPECT_EQ(buffer.iovecs[0].iov_len, 5u);
  EXPECT_EQ(buffer.iovecs[1].iov_base, static_cast<const void*>(caller.data()));
  EXPECT_EQ(buffer.iovecs[1].iov_len, 100u);
  EXPECT_EQ(buffer.iovecs[2].iov_len, 5u);
  EXPECT_EQ(send_all(buffer), "abcde" + caller + "vwxyz");
}

TEST_F(StreamBufferTest, SmallAppendIsCopiedOnlyWhenItFits) {
  struct Case {
    size_t prefill;
    size_t append_size;
    size_t entries;
    bool referenced;
  };
  const Case cases[] = {
      {0, 20, 1, false},                              // fits: copied into the chunk
      {StreamBuffer::kChunkSize, 20, 2, true},        // full chunk: a reference entry
      {0, 33, 1, true},                               // above 32 bytes: always a reference
  };
  for (const Case& c : cases) {
    StreamBuffer buffer;
    const std::string fill = pattern(c.prefill);
    const std::string piece = pattern(c.append_size, 9);
    // A prefill of kChunkSize leaves the chunk full with no successor yet, so the append that
    // follows finds no room at all.
    buffer.write(fill.data(), fill.size());
    buffer.append(piece.data(), piece.size());
    buffer.flush_pending();
    ASSERT_EQ(buffer.iovecs.size(), c.entries) << c.prefill << "+" << c.append_size;
    // Comparing addresses tells a reference from a copy, since the content is the same either way.
    EXPECT_EQ(buffer.iovecs.back().iov_base == static_cast<const void*>(piece.data()), c.referenced);
    EXPECT_EQ(send_all(buffer), fill + piece);
  }
}

TEST_F(StreamBufferTest, PartialSendResumesAndLaterBytesExtendTheSameEntry) {
  StreamBuffer buffer;
  buffer.write("0123456789", 10);
  // Three of the ten bytes go out, leaving 7. The two added later touch the end of that entry, so
  // there is still one entry, now of 9 bytes.
  write_shim::state.budgets = {3};
  EXPECT_FALSE(buffer.write(pair.fds[0]));
  EXPECT_EQ(buffer.size(), 7u);
  buffer.write("ab", 2);
  buffer.flush_pending();
  EXPECT_EQ(buffer.iovecs.size(), 1u);
  EXPECT_EQ(buffer.size(), 9u);
  EXPECT_TRUE(buffer.write(pair.fds[0]));
  EXPECT_EQ(read_available(pair.fds[1]), "0123456789ab");
}

TEST_F(StreamBufferTest, OstreamFormatsIntoTheBuffer) {
  StreamBuffer buffer;
  std::ostream out(&buffer);
  // Longer than one chunk, so the text has to continue in a second one while the stream is
  // formatting.
  const std::string long_text = pattern(9000, 5);
  out << "status " << 200 << ' ' << long_text << '\n';
  EXPECT_EQ(send_all(buffer), "status 200 " + long_text + "\n");
}

TEST_F(StreamBufferTest, ManySmallPiecesSurviveManyPartialSends) {
  StreamBuffer buffer;
  std::string expected;
  // Declared outside the loop because the odd pieces are queued by reference and must live until
  // send_all is done.
  std::string pieces[3000];
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 40 to 89, so every appended piece is too long to be copied. Writes and
    // appends alternate, which keeps entries from merging and gives at least 3000 of them.
    pieces[i] = pattern(40 + i % 50, static_cast<unsigned>(i));
    if (i % 2 == 0) {
      buffer.write(pieces[i].data(), pieces[i].size());
    } else {
      buffer.append(pieces[i].data(), pieces[i].size());
    }
    expected += pieces[i];
  }
  // 777 is not a multiple of the piece lengths, so sends keep stopping inside an entry and must
  // resume there.
  write_shim::state.cap = 777;
  EXPECT_EQ(send_all(buffer), expected);
  for (int count : write_shim::state.writev_entries) EXPECT_LE(count, 1024);
}

TEST_F(StreamBufferTest, EinvalHalvesTheEntryCountDownToOne) {
  StreamBuffer buffer;
  std::string pieces[1100];
  std::string expected;
  for (int i = 0; i < 1100; ++i) {
    pieces[i] = pattern(64, static_cast<unsigned>(i));
    buffer.append(pieces[i].data(), pieces[i].size());
    expected += pieces[i];
  }
  // Makes each writev with more than one entry fail with EINVAL.
  write_shim::state.einval_above = 1;
  const std::string received = send_all(buffer);
  EXPECT_EQ(received, expected);
  ASSERT_GE(write_shim::state.writev_entries.size(), 11u);
  // The 1100 entries are first cut to 1024, then halved ten times, so the first send alone takes
  // 11 calls.
  const int halvings[] = {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(write_shim::state.writev_entries[i], halvings[i]);
}

TEST_F(StreamBufferTest, EmptyBufferIsDoneAtOnceAndRealErrorsRaise) {
  StreamBuffer empty;
  EXPECT_TRUE(empty.write(pair.fds[0]));
  EXPECT_EQ(write_shim::state.write_calls + write_shim::state.writev_calls, 0);

  StreamBuffer buffer;
  buffer.write("x", 1);
  // Without this, writing to the closed peer would end the test process with SIGPIPE before EPIPE
  // could be seen.
  signal(SIGPIPE, SIG_IGN);
  pair.close_end(1);
  try {
    buffer.write(pair.fds[0]);
    FAIL() << "a write to a closed peer must raise";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value, EPIPE);
  }
}

TEST(StreamBufferPool, RecyclesSlots) {
  auto* first = new StreamBuffer;
  void* slot = first;
  delete first;
  auto* second = new StreamBuffer;
  // The pool hands out the most recently freed slot first, so the second object gets the first
  // one's address.
  EXPECT_EQ(static_cast<void*>(second), slot);
  delete second;
}

}  // namespace
}  // namespace utility
