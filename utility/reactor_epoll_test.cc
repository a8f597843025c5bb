/*
 * Exercises the epoll reactor with real descriptors, timers and threads, looking into its public
 * tables where callbacks alone would not show the effect. The tests share the reactor of the main
 * thread, so a timer or protocol left behind by one would disturb the counts in another. Where a
 * test calls run() for a single pass, it signals the eventfd first so that the wait ends at once.
 * Worker threads finish their requests before the loop runs, which makes the expected order
 * definite.
 */
#include "utility/reactor_epoll.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <errno.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utility/os_error.h"
#include "utility/protocol.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/sockets.h"

namespace utility {
namespace {

using testing::run_until;
using testing::SocketPair;

// Call this from the main thread: other threads get a different reactor from instance(), for which
// the cast fails.
ReactorEpoll& main_reactor() { return *dynamic_cast<ReactorEpoll*>(Reactor::instance()); }

// Records which entries the reactor called, in order.
class Recorder : public Protocol {
 public:
  void on_data(const char* data, size_t size) override {
    calls.push_back("data");
    received.append(data, size);
  }
  void on_write() override {
    calls.push_back("write");
    Protocol::on_write();
  }
  void on_hangup() override { calls.push_back("hangup"); }
  void on_eof() override { calls.push_back("eof"); }

  std::vector<std::string> calls;
  std::string received;
};

TEST(ReactorEpoll, TheMainThreadGetsTheEpollReactor) {
  Reactor* reactor = Reactor::instance();
  EXPECT_NE(dynamic_cast<ReactorEpoll*>(reactor), nullptr);
  EXPECT_EQ(Reactor::instance(), reactor);
  // The wake-up descriptor's protocol is always attached.
  EXPECT_GE(main_reactor().attached, 1);
}

TEST(ReactorEpoll, TimersFireInDueOrderAndCancelledOnesNever) {
  Reactor* reactor = Reactor::instance();
  std::vector<int> fired;
  reactor->set_timer([&] { fired.push_back(30); }, 30);
  reactor->set_timer([&] { fired.push_back(10); }, 10);
  auto cancelled = reactor->set_timer([&] { fired.push_back(-1); }, 20);
  reactor->set_timer([&] { fired.push_back(20); }, 20);
  const size_t before = main_reactor().timers.size();
  reactor->cancel_timer(cancelled);
  // A cancelled timer still counts until it reaches the front.
  EXPECT_EQ(main_reactor().timers.size(), before);
  ASSERT_TRUE(run_until([&] { return fired.size() == 3; }));
  EXPECT_EQ(fired, (std::vector<int>{10, 20, 30}));
  reactor->cancel_timer(boost::weak_ptr<TimerInfo>());
}

TEST(ReactorEpoll, TimerArmedFromATimerAndFailingTimersDoNotStopThePass) {
  Reactor* reactor = Reactor::instance();
  int chained = 0;
  bool after_failure = false;
  // These cover the ways a call can fail: a std::exception, a thrown int that only the catch-all
  // takes, and an empty boost::function, whose call throws bad_function_call. The two timers after
  // them must still run.
  reactor->set_timer([] { throw std::runtime_error("boom"); }, 0);
  reactor->set_timer([] { throw 42; }, 0);
  reactor->set_timer(boost::function<void()>(), 0);
  reactor->set_timer([&] { reactor->set_timer([&] { ++chained; }, 0); }, 0);
  reactor->set_timer([&] { after_failure = true; }, 1);
  ASSERT_TRUE(run_until([&] { return chained == 1 && after_failure; }));
}

TEST(ReactorEpoll, RunReturnsTimersPlusAttachedProtocols) {
  ReactorEpoll& reactor = main_reactor();
  const size_t attached = static_cast<size_t>(reactor.attached);
  auto near = reactor.set_timer([] {}, 60000);
  auto far = reactor.set_timer([] {}, 120000);
  reactor.cancel_timer(far);
  // A wake-up ends the wait at once.
  reactor.signal_event_fd();
  // near is in front and not due, so the cancelled far behind it is not reached and both still
  // count.
  EXPECT_EQ(reactor.run(), attached + 2);
  // Cancelled entries leave the heap only when they reach the front.
  reactor.cancel_timer(near);
  reactor.signal_event_fd();
  // Now near is cancelled too: the first timer pass pops it, finds far in front and pops that as
  // well.
  EXPECT_EQ(reactor.run(), attached);
}

TEST(ReactorEpoll, FunctionsPostedByPostedFunctionsRunBeforeRunReturns) {
  Reactor* reactor = Reactor::instance();
  std::vector<int> order;
  // The first batch holds the three functions posted here. The one that records 3 is posted while
  // they run, so it lands in the second batch, after 2.
  reactor->post([&] {
    order.push_back(1);
    reactor->post([&] { order.push_back(3); });
  });
  reactor->post([] { throw std::runtime_error("posted failure"); });
  reactor->post([&] { order.push_back(2); });
  main_reactor().signal_event_fd();
  reactor->run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ReactorEpoll, PostAndWakeupFromAnotherThreadRunOnTheMainThread) {
  Reactor* reactor = Reactor::instance();
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  bool ran = false;
  std::thread worker([&] {
    Reactor* proxy = Reactor::instance();
    EXPECT_NE(proxy, reactor);
    EXPECT_EQ(proxy->run(), 0u);
    proxy->post([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
    wakeup_reactor();
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return ran; }));
  EXPECT_EQ(ran_on, main_id);
}

TEST(ReactorEpoll, ProxyTimerCancelledBeforeTheLoopRanNeverFires) {
  Reactor::instance();
  bool fired = false;
  bool fence = false;
  std::thread worker([&] {
    Reactor* proxy = Reactor::instance();
    auto timer = proxy->set_timer([&] { fired = true; }, 0);
    proxy->cancel_timer(timer);
    // The fence is due later than the cancelled timer, so once it has fired the other has had its
    // chance to run.
    proxy->set_timer([&] { fence = true; }, 5);
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return fence; }));
  EXPECT_FALSE(fired);
}

TEST(ReactorEpoll, OperationsFromAnotherThreadTakeEffectInOrderOnTheMainThread) {
  ReactorEpoll& reactor = main_reactor();
  SocketPair pair;
  auto connection = boost::make_shared<Recorder>();
  connection->fd = pair.release(0);
  std::thread worker([&] {
    Reactor* proxy = Reactor::instance();
    // Attaching for reading stores EPOLLIN | EPOLLPRI, enable_w adds EPOLLOUT, and disable_r takes
    // the first two away, which leaves EPOLLOUT alone.
    proxy->attach(connection, true, false);
    proxy->enable_w(connection);
    proxy->disable_r(connection);
  });
  worker.join();
  const size_t slot = static_cast<size_t>(connection->fd);
  // The wait is only for the attach; the mask is checked right after, so the other two requests
  // must have run by then too.
  ASSERT_TRUE(run_until([&] { return slot < reactor.protocols.size() && reactor.protocols[slot] == connection; }));
  EXPECT_EQ(reactor.masks[slot], static_cast<uint32_t>(EPOLLOUT));
  connection->kill();
}

TEST(ReactorEpoll, ReadIsDispatchedBeforeWriteAndHangUpKeepsUnreadData) {
  Reactor::instance();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
  auto reader = boost::make_shared<Recorder>();
  reader->attach(pipe_fds[0]);
  const std::string last_records(3000, 'r');
  // The data fits in the pipe, and closing the writer before the loop runs makes one event carry
  // EPOLLIN with EPOLLHUP. The data must arrive ahead of the hang-up.
  ASSERT_EQ(::write(pipe_fds[1], last_records.data(), last_records.size()), 3000);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(run_until([&] { return reader->fd == -1; }));
  EXPECT_EQ(reader->received, last_records);
  EXPECT_EQ(reader->calls.back(), "hangup");

  SocketPair pair;
  auto both = boost::make_shared<Recorder>();
  both->attach(pair.release(0));
  // The peer's byte is waiting before the loop looks, so the socket is readable and writable
  // together and the read must come first.
  ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
  both->write("y", 1);
  ASSERT_TRUE(run_until([&] { return both->calls.size() >= 2; }));
  EXPECT_EQ(both->calls[0], "data");
  EXPECT_EQ(both->calls[1], "write");
  both->kill();
}

TEST(ReactorEpoll, DetachIgnoresAProtocolThatDoesNotHoldTheSlot) {
  ReactorEpoll& reactor = main_reactor();
  SocketPair pair;
  auto holder = boost::make_shared<Recorder>();
  holder->attach(pair.fds[0]);
  auto stranger = boost::make_shared<Recorder>();
  // Same number, but not in the table: detach() compares the pointer, not only the descriptor.
  stranger->fd = pair.fds[0];
  const int attached = reactor.attached;
  reactor.detach(stranger);
  EXPECT_EQ(reactor.attached, attached);
  EXPECT_EQ(reactor.protocols[static_cast<size_t>(pair.fds[0])], holder);
  reactor.detach(holder);
  EXPECT_EQ(reactor.attached, attached - 1);
  EXPECT_EQ(reactor.masks[static_cast<size_t>(pair.fds[0])], 0u);
}

TEST(ReactorEpoll, BadDescriptorsAreRefused) {
  ReactorEpoll& reactor = main_reactor();
  auto none = boost::make_shared<Recorder>();
  // A fresh protocol has a negative fd, which checked_fd() turns into std::runtime_error before
  // any table is indexed.
  EXPECT_THROW(reactor.attach(none, true, false), std::runtime_error);
  EXPECT_THROW(reactor.enable_w(none), std::runtime_error);
  SocketPair pair;
  auto first = boost::make_shared<Recorder>();
  first->attach(pair.fds[0]);
  auto second = boost::make_shared<Recorder>();
  second->fd = pair.fds[0];
  try {
    // EPOLL_CTL_ADD fails with EEXIST for a descriptor already registered. attach() throws before
    // it writes the slot, so first still holds it and can be detached below.
    reactor.attach(second, true, false);
    FAIL() << "a descriptor epoll already knows must be refused";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value, EEXIST);
    EXPECT_NE(std::string(e.what()).find("epoll_ctl: fd=" + std::to_string(pair.fds[0])), std::string::npos);
  }
  reactor.detach(first);
}

// A posted function failing with EADDRINUSE ends the process with 98; the
// same errno left over from some other failure does not.
TEST(ReactorEpollDeathTest, AddressInUseEndsTheProcessWith98) {
  // The threadsafe style runs the child in a freshly started test program instead of a bare fork,
  // so the child builds its own reactor.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Reactor* reactor = Reactor::instance();
        reactor->post([] { throw OSError(EADDRINUSE, "bind 0.0.0.0:1"); });
        main_reactor().signal_event_fd();
        reactor->run();
        _exit(0);
      },
      ::testing::ExitedWithCode(98), "");
  EXPECT_EXIT(
      {
        Reactor* reactor = Reactor::instance();
        reactor->post([] {
          // Only the errno_value stored in an OSError counts. A std::runtime_error takes the
          // general handler, so run() returns and the process reaches _exit(7).
          errno = EADDRINUSE;
          throw std::runtime_error("unrelated");
        });
        main_reactor().signal_event_fd();
        reactor->run();
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(ReactorEpollDeathTest, StopFromAnotherThreadTakesEffectOnTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit status 0 needs both: not stopped before the loop ran, and stopped after it.
  EXPECT_EXIT(
      {
        Reactor* reactor = Reactor::instance();
        std::mutex mutex;
        std::condition_variable posted;
        bool requested = false;
        std::thread worker([&] {
          Reactor::instance()->stop();
          // The flag tells the main thread that stop() has returned, so reading stopped()
          // afterwards shows whether the call took effect too early.
          std::lock_guard<std::mutex> lock(mutex);
          requested = true;
          posted.notify_one();
        });
        {
          std::unique_lock<std::mutex> lock(mutex);
          posted.wait(lock, [&] { return requested; });
        }
        worker.join();
        const bool before = Reactor::stopped();
        while (!Reactor::stopped() && reactor->run()) {
        }
        _exit(!before && Reactor::stopped() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace utility
