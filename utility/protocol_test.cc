/*
 * Exercises Protocol over socket pairs, with one end attached to the reactor and the other held by
 * the test as the peer. Connection records its hooks in call order, and the tests compare those
 * lists with what each path should produce. Some tests call pub_on_read or pub_on_write directly
 * to run a single event; others wait in run_until for a condition while events are delivered.
 */
#include "utility/protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "utility/reactor.h"
#include "utility/stream_buffer.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/sockets.h"

namespace utility {
namespace {

using testing::pattern;
using testing::read_available;
using testing::run_until;
using testing::SocketPair;

// Notes every hook in order; optional misbehaviour on data.
class Connection : public Protocol {
 public:
  // Records the call before misbehaving, so that the list still shows what led to the kill or the
  // exception.
  void on_data(const char* data, size_t size) override {
    calls.push_back("data:" + std::to_string(size));
    received.append(data, size);
    if (kill_on_data) kill();
    if (throw_on_data) throw std::runtime_error("hook failed");
  }
  // This hook and on_timeout pass on to the base, whose versions do the disconnect and kill; the
  // other base hooks are empty.
  void on_error(int error) override {
    calls.push_back("error");
    Protocol::on_error(error);
  }
  void on_hangup() override { calls.push_back("hangup"); }
  void on_eof() override { calls.push_back("eof"); }
  void on_timeout() override {
    calls.push_back("timeout");
    Protocol::on_timeout();
  }
  void on_disconnect() override { calls.push_back("disconnect"); }

  std::vector<std::string> calls;
  std::string received;
  bool kill_on_data = false;
  bool throw_on_data = false;
};

// A callback whose destruction is visible.
class Marker : public WriteCallback {
 public:
  explicit Marker(bool* destroyed) : destroyed_(destroyed) {}
  ~Marker() override { *destroyed_ = true; }
  bool write(int) override { return true; }

 private:
  bool* destroyed_;
};

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first thread to ask for an instance gets the main reactor; later threads get proxies.
    Reactor::instance();
    connection = boost::make_shared<Connection>();
    connection->attach(pair.release(0));
  }
  // Protocol's destructor does not close the descriptor, so a connection that is still open has to
  // be killed here.
  void TearDown() override {
    if (connection->fd >= 0) connection->kill();
  }
  int peer() const { return pair.fds[1]; }

  SocketPair pair;
  boost::shared_ptr<Connection> connection;
};

TEST_F(ProtocolTest, ReadLoopContinuesOnlyAfterAFullBuffer) {
  struct Case {
    size_t sent;
    std::vector<std::string> calls;
  };
  // One byte under the buffer size, exactly the size, and 2 * 2048 + 10. For 2048 the second read
  // finds nothing and adds no call.
  const Case cases[] = {
      {2047, {"data:2047"}},
      {2048, {"data:2048"}},
      {4106, {"data:2048", "data:2048", "data:10"}},
  };
  for (const Case& c : cases) {
    connection->calls.clear();
    const std::string bytes = pattern(c.sent);
    ASSERT_EQ(::write(peer(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    connection->pub_on_read();
    EXPECT_EQ(connection->calls, c.calls) << c.sent;
  }
}

TEST_F(ProtocolTest, ReadLoopStopsOnceOnDataKilledTheConnection) {
  connection->kill_on_data = true;
  // Without the kill this would take three reads: 2048, 2048 and 904.
  const std::string bytes = pattern(5000);
  ASSERT_EQ(::write(peer(), bytes.data(), bytes.size()), 5000);
  connection->pub_on_read();
  EXPECT_EQ(connection->calls, std::vector<std::string>{"data:2048"});
  EXPECT_EQ(connection->fd, -1);
}

TEST(ProtocolPeerEnd, PeerThatFinishesIsSeenAsEndOfInputOrHangUp) {
  Reactor::instance();
  struct Case {
    bool tcp;
    std::vector<std::string> calls;
  };
  // A TCP peer's close is end of input; a unix stream peer's close is a
  // hang-up, whose data is still read first.
  const Case cases[] = {
      {true, {"data:4", "eof", "disconnect"}},
      {false, {"data:4", "hangup", "disconnect"}},
  };
  // Data and close are both in place before the reactor runs. For TCP, handle_eof calls on_eof,
  // then close calls on_disconnect, and shutdown kills because eof is set. In the other case the
  // end of input is not reported, and pub_on_hup makes the last two calls.
  for (const Case& c : cases) {
    SocketPair pair(c.tcp);
    auto connection = boost::make_shared<Connection>();
    connection->attach(pair.release(0));
    ASSERT_EQ(::write(pair.fds[1], "last", 4), 4);
    pair.close_end(1);
    ASSERT_TRUE(run_until([&] { return connection->fd == -1; }));
    EXPECT_EQ(connection->calls, c.calls) << (c.tcp ? "tcp" : "unix");
    EXPECT_EQ(connection->received, "last");
  }
}

TEST_F(ProtocolTest, ScheduledCloseSendsQueuedOutputThenHalfClosesThenDies) {
  const std::string big = pattern(300000);
  connection->write(big.data(), big.size());
  // No write event has run yet, so the queue still holds the data and the close is only scheduled.
  connection->close();
  EXPECT_TRUE(connection->flags.close_scheduled);
  bool destroyed = false;
  // queue owns the callback even when it refuses it, so the marker is deleted before the call
  // returns.
  connection->queue(new Marker(&destroyed));
  EXPECT_TRUE(destroyed);
  std::string received;
  bool peer_saw_end = false;
  ASSERT_TRUE(run_until([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(peer(), buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
    if (n == 0) peer_saw_end = true;
    return peer_saw_end;
  }));
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
  EXPECT_TRUE(connection->flags.shut_down);
  // Only the sending side has ended; the descriptor stays open until the peer closes too.
  EXPECT_GE(connection->fd, 0);
  pair.close_end(1);
  ASSERT_TRUE(run_until([&] { return connection->fd == -1; }));
  // A scheduled close does not notify when it completes; the peer's close
  // after our half-close is a hang-up.
  EXPECT_EQ(connection->calls, (std::vector<std::string>{"hangup", "disconnect"}));
}

// With nothing queued, close calls on_disconnect at once. The peer then reads end of input but can
// still send, and on_data still receives it.
TEST_F(ProtocolTest, CloseWithEmptyQueueHalfClosesAndKeepsReading) {
  connection->close();
  EXPECT_EQ(connection->calls, std::vector<std::string>{"disconnect"});
  char byte;
  ASSERT_TRUE(run_until([&] { return ::read(peer(), &byte, 1) == 0; }));
  ASSERT_EQ(::write(peer(), "late", 4), 4);
  ASSERT_TRUE(run_until([&] { return connection->received == "late"; }));
  EXPECT_GE(connection->fd, 0);
}

TEST_F(ProtocolTest, BrokenPipeWhileSendingIsAHangUp) {
  pair.close_end(1);
  const std::string bytes = pattern(1000);
  connection->write(bytes.data(), bytes.size());
  // Called directly, before the reactor can report the peer's close itself, so that the hang-up
  // comes from the failed write: EPIPE arrives as an OSError and pub_on_write hands it to
  // pub_on_hup.
  connection->pub_on_write();
  EXPECT_EQ(connection->fd, -1);
  ASSERT_FALSE(connection->calls.empty());
  EXPECT_EQ(connection->calls.front(), "hangup");
  EXPECT_EQ(connection->calls.back(), "disconnect");
}

TEST_F(ProtocolTest, ThrowingHookKillsTheConnection) {
  connection->throw_on_data = true;
  ASSERT_EQ(::write(peer(), "abc", 3), 3);
  // The exception must not leave pub_on_read; it is caught there and turned into a kill.
  connection->pub_on_read();
  EXPECT_EQ(connection->fd, -1);
  // The second kill changes nothing.
  connection->kill();
  EXPECT_EQ(connection->fd, -1);
}

TEST_F(ProtocolTest, IdleConnectionTimesOutAndActivityRestartsTheTimer) {
  // Ten minutes, far longer than the test runs, so this timer can only be cancelled and never
  // fires here.
  connection->set_inactivity_timeout(600000);
  // A strong reference, so that the timer can still be examined after it has been cancelled.
  boost::shared_ptr<TimerInfo> armed = connection->idle_timer.lock();
  ASSERT_TRUE(armed);
  ASSERT_EQ(::write(peer(), "x", 1), 1);
  connection->pub_on_read();
  EXPECT_TRUE(armed->cancelled);
  boost::shared_ptr<TimerInfo> rearmed = connection->idle_timer.lock();
  ASSERT_TRUE(rearmed);
  // Both timers may be armed within the same millisecond; subtracting 1 lets equal due times pass.
  EXPECT_GT(rearmed->due, armed->due - 1);
  EXPECT_FALSE(rearmed->cancelled);
  // Dropped so that these references no longer keep idle_timer from expiring.
  armed.reset();
  rearmed.reset();
  connection->calls.clear();

  connection->set_inactivity_timeout(40);
  ASSERT_TRUE(run_until([&] { return connection->fd == -1; }));
  EXPECT_EQ(connection->calls, (std::vector<std::string>{"timeout", "disconnect"}));
  // on_timeout clears the setting so that a dead connection does not arm a new timer.
  EXPECT_EQ(connection->inactivity_timeout, 0);
}

TEST_F(ProtocolTest, SmallWritesShareOneStreamBufferAndAppendKeepsOrder) {
  connection->write("0123456789", 10);
  connection->write("0123456789", 10);
  connection->write("0123456789", 10);
  ASSERT_NE(connection->write_queue.front(), nullptr);
  // Front and back being the same entry proves that the three writes share one buffer.
  EXPECT_EQ(connection->write_queue.front(), connection->write_queue.back());
  EXPECT_NE(dynamic_cast<StreamBuffer*>(connection->write_queue.front()), nullptr);
  const std::string large = pattern(5000);
  connection->append(large.data(), large.size());
  // 3 * 10 copied bytes plus the 5000 appended ones, counted before anything is sent.
  EXPECT_EQ(connection->write_queue_size(), 5030u);
  std::string received;
  ASSERT_TRUE(run_until([&] {
    received += read_available(peer());
    return received.size() == 5030;
  }));
  EXPECT_EQ(received, "012345678901234567890123456789" + large);
  EXPECT_TRUE(connection->write_queue.empty());
}

// 6 + 7 + 4 = 17 bytes. The check covers their order after the merging in on_write, not the number
// of system calls.
TEST_F(ProtocolTest, ConsecutiveByteBuffersAreSentTogether) {
  static const char first[] = "first;";
  static const char second[] = "second;";
  connection->queue(new ConstBuffer(first, 6));
  connection->queue(new ConstBuffer(second, 7));
  connection->write("tail", 4);
  std::string received;
  ASSERT_TRUE(run_until([&] {
    received += read_available(peer());
    return received.size() == 17;
  }));
  EXPECT_EQ(received, "first;second;tail");
}

TEST(ProtocolPrint, DescriptionIsCachedOnlyOnceADescriptorIsThere) {
  Reactor::instance();
  SocketPair pair;
  auto connection = boost::make_shared<Connection>();
  std::ostringstream before;
  connection->print(before);
  EXPECT_NE(before.str().find(" fd=-1"), std::string::npos);
  EXPECT_TRUE(connection->description.empty());
  connection->attach(pair.release(0));
  std::ostringstream attached;
  connection->print(attached);
  const std::string text = attached.str();
  EXPECT_NE(text.find(" fd=" + std::to_string(connection->fd)), std::string::npos);
  connection->kill();
  std::ostringstream after;
  connection->print(after);
  // fd is -1 again by now, so equal text shows that the cached description was used.
  EXPECT_EQ(after.str(), text);
}

}  // namespace
}  // namespace utility
