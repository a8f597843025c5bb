/*
 * Exercises the pool through async_call and through a custom task, with the test thread acting as
 * the reactor thread. Completions run only while run_until drives the loop, so the tests wait on
 * flags set by their callbacks. The pool is shared by the whole process, so threads started by one
 * test are still there for the next.
 */
#include "utility/async.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utility/reactor.h"
#include "utility/testing/run_loop.h"

namespace utility {
namespace {

using testing::run_until;

// Holds workers until opened.
class Gate {
 public:
  // Called on a worker. The count goes up under the same mutex that wait_for_waiters checks it
  // with, so an arrival cannot be missed.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    arrived_.notify_all();
    opened_.wait(lock, [this] { return open_; });
  }
  void wait_for_waiters(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return waiting_ >= count; });
  }
  // The gate stays open, so tasks that reach wait later pass straight through.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable arrived_;
  bool open_ = false;
  int waiting_ = 0;
};

class AsyncTest : public ::testing::Test {
 protected:
  // Creates the main reactor from the test thread before a worker can ask for it.
  void SetUp() override { Reactor::instance(); }
};

TEST_F(AsyncTest, WorkRunsOnAWorkerAndDoneOnTheReactorThread) {
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread::id worked_on, done_on;
  bool done = false;
  async_call([&] { worked_on = std::this_thread::get_id(); },
             [&] {
               done_on = std::this_thread::get_id();
               done = true;
             });
  ASSERT_TRUE(run_until([&] { return done; }));
  EXPECT_NE(worked_on, main_id);
  EXPECT_EQ(done_on, main_id);
}

TEST_F(AsyncTest, FailuresReachTheErrorHandlerWithTheirText) {
  struct Case {
    boost::function<void()> work;
    std::string message;
  };
  // The thrown int is not a std::exception, so it gets the worker's fixed text. The empty function
  // throws only when the worker calls it, which makes it an ordinary task failure.
  const Case cases[] = {
      {[] { throw std::runtime_error("disk gone"); }, "disk gone"},
      {[] { throw 17; }, "!@#$!@#$"},
      {boost::function<void()>(), "call to empty boost::function"},
  };
  for (const Case& c : cases) {
    std::string failed_with;
    bool done_called = false;
    async_call(c.work, [&] { done_called = true; }, [&](const std::string& message) { failed_with = message; });
    ASSERT_TRUE(run_until([&] { return !failed_with.empty(); }));
    EXPECT_EQ(failed_with, c.message);
    EXPECT_FALSE(done_called);
  }
}

// Runs three times, keeping its id; counts its destruction.
class Repeating : public Async {
 public:
  Repeating(std::vector<uint64_t>* ids, int* destroyed) : ids_(ids), destroyed_(destroyed) {}
  ~Repeating() override { ++*destroyed_; }
  void run() override {}
  bool finish() override {
    ids_->push_back(async_id);
    // True for the first two runs and false on the third, which lets the pool delete the task.
    return ids_->size() < 3;
  }

 private:
  // Both pointers refer to locals of the test, because the results are read after the task is
  // gone.
  std::vector<uint64_t>* ids_;
  int* destroyed_;
};

TEST_F(AsyncTest, TaskAskingToRunAgainKeepsItsIdAndDiesOnce) {
  std::vector<uint64_t> ids;
  int destroyed = 0;
  Async::dispatch(new Repeating(&ids, &destroyed));
  // The destructor is the last step of the task's life, so waiting for it also covers all three
  // finish calls.
  ASSERT_TRUE(run_until([&] { return destroyed == 1; }));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
}

TEST_F(AsyncTest, FullQueueRefusesWorkAndDestroysItUncalled) {
  Gate gate;
  int completed = 0;
  int accepted = 0;
  bool refused = false;
  // Its use count shows whether a refused closure, which holds a copy, has been destroyed.
  auto token = boost::make_shared<int>(0);
  // Queues gated tasks until one is refused. It makes 277 attempts at most, one more than 20
  // workers and 256 queue places can hold.
  auto fill = [&] {
    refused = false;
    // At most 20 blocked workers plus 256 waiting tasks fit.
    for (int i = 0; i < 20 + 256 + 1 && !refused; ++i) {
      try {
        async_call([&gate] { gate.wait(); }, [&completed] { ++completed; });
        ++accepted;
      } catch (const Async::QueueFull& e) {
        EXPECT_STREQ(e.what(), "asyncronous task queue is full");
        refused = true;
      }
    }
  };
  fill();
  ASSERT_TRUE(refused);
  EXPECT_EQ(Async::worker_count(), 20u);
  // Workers started last may still have been taking tasks: once all of them
  // are blocked, top the queue up again.
  gate.wait_for_waiters(20);
  fill();
  ASSERT_TRUE(refused);
  bool refused_ran = false;
  // Every worker is blocked and the queue is full, so this call has to be refused.
  EXPECT_THROW(async_call([token, &refused_ran] { refused_ran = true; }), Async::QueueFull);
  // Only the local pointer is left, so the refused task and its captured copy are gone.
  EXPECT_EQ(token.use_count(), 1);
  gate.open();
  // Waits for every accepted task, since they refer to gate and completed on this stack frame.
  ASSERT_TRUE(run_until([&] { return completed == accepted; }));
  EXPECT_FALSE(refused_ran);
}

// The threadsafe style runs the statement in a freshly executed process, so the worker count
// starts at zero whatever the other tests did.
TEST(AsyncDeathTest, FirstCallStartsFiveWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Reactor::instance();
        const size_t before = Async::worker_count();
        bool done = false;
        async_call([] {}, [&] { done = true; });
        const size_t after = Async::worker_count();
        run_until([&] { return done; });
        _exit(before == 0 && after == 5 && done ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace utility
