/*
 * Checks the pool's queue limit, worker count, error logging and destruction. Latches and a
 * barrier hold tasks at known points, so the queue and the counters can be compared with exact
 * values while workers are running, and results are read after the tasks that produce them have
 * signalled.
 */
#include "utility/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/barrier.hpp>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace utility {
namespace {

// Returns the refusal's message, or an empty string when the task was accepted.
std::string schedule_error(ThreadPool& pool, ThreadPool::Task task) {
  try {
    pool.schedule(std::move(task));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(ThreadPoolTest, QueueLimitZeroRefusesEverythingAndMinusOneNothing) {
  ThreadPool closed("closed", 2, 0);
  bool ran = false;
  EXPECT_EQ(schedule_error(closed, [&] { ran = true; }), "threadpool:closed:queue size exceeded");
  EXPECT_EQ(schedule_error(closed, [&] { ran = true; }), "threadpool:closed:queue size exceeded");
  // The limit is checked before a worker is counted, so refused tasks start no thread.
  EXPECT_EQ(closed.workers_started(), 0);

  ThreadPool open("open", 3, -1);
  constexpr int kTasks = 500;
  std::latch done(kTasks);
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(schedule_error(open, [&] { done.count_down(); }), "");
  done.wait();
  EXPECT_FALSE(ran);
}

TEST(ThreadPoolTest, StartsWorkersOnDemandUpToMaximum) {
  ThreadPool pool("two", 2, -1);
  EXPECT_EQ(pool.workers_started(), 0);
  // The first two tasks only finish together, so they must run on two
  // different workers; the third finds no third worker to start.
  boost::barrier both(2);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::latch done(3);
  auto task = [&](bool wait_for_partner) {
    if (wait_for_partner) both.wait();
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // Comes after the insert, so once done.wait() returns, the set is complete and can be read
    // without the mutex.
    done.count_down();
  };
  pool.schedule([&] { task(true); });
  pool.schedule([&] { task(true); });
  pool.schedule([&] { task(false); });
  // The count rises inside schedule, so it is exact here even if no task has run yet.
  EXPECT_EQ(pool.workers_started(), 2);
  done.wait();
  EXPECT_EQ(threads.size(), 2u);
}

TEST(ThreadPoolTest, FullQueueFailsAtOnceWithoutQueueing) {
  ThreadPool pool("picdemuxer", 1, 1);
  std::latch started(1), release(1);
  std::atomic<int> ran{0};
  pool.schedule([&] {
    started.count_down();
    release.wait();
    ++ran;
  });
  started.wait();  // the worker took the first task; the queue is empty
  std::latch second_done(1);
  pool.schedule([&] {
    ++ran;
    second_done.count_down();
  });
  // The only worker is held at release.wait(), so the second task has to stay queued and fills the
  // limit of 1.
  EXPECT_EQ(pool.queued(), 1u);
  // The 100 would stand out in the final count if the refused task ever ran.
  EXPECT_EQ(schedule_error(pool, [&] { ran += 100; }), "threadpool:picdemuxer:queue size exceeded");
  EXPECT_EQ(pool.queued(), 1u);
  std::latch last(1);
  release.count_down();
  second_done.wait();
  // A task leaves the queue before it runs, so there is room for another one by now.
  EXPECT_EQ(pool.queued(), 0u);
  pool.schedule([&] {
    ++ran;
    last.count_down();
  });
  last.wait();
  EXPECT_EQ(ran.load(), 3);
}

TEST(ThreadPoolTest, FailingTasksAreLoggedWithWorkerScopeAndWorkGoesOn) {
  utility::testing::TempDir dir;
  std::string log = dir.file("pool.log");
  utility::logger::disable_time();
  utility::logger::set_level("threadpool", utility::logger::INFO);
  utility::logger::reopen(log.c_str());

  std::latch done(1);
  {
    // A single worker takes the tasks in FIFO order, which fixes the order of the log lines.
    ThreadPool pool("faulty", 1, -1);
    pool.schedule([] { throw std::logic_error("x"); });
    pool.schedule([] { throw 42; });
    // An empty function is accepted by schedule and fails only when the worker calls it.
    pool.schedule(ThreadPool::Task());
    pool.schedule([&] { done.count_down(); });
    done.wait();
  }
  // The pool has been destroyed and its worker joined, so no more lines can come from it.
  utility::logger::flush();
  auto lines = utility::testing::read_lines(log);
  std::string pid = std::to_string(getpid());
  std::string scope = "thread:faulty#[0-9a-f]+ ";
  // One line for the thread's start and one for each of the three failures; the last task logs
  // nothing.
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex("\\[" + pid + "\\] \\[threadpool\\] \\[INFO\\] " + scope + "thread created"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("\\[" + pid + "\\] \\[threadpool\\] \\[ERROR\\] " + scope + "x"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex(".*\\[ERROR\\] " + scope + "!@#\\$%"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex(".*\\[ERROR\\] " + scope + "call to empty boost::function"));
}

TEST(ThreadPoolTest, DestructionDropsQueuedTasksAndInterruptsRunningOnes) {
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> interrupted{false};
  std::latch started(1);
  {
    ThreadPool pool("stopping", 1, -1);
    pool.schedule([&] {
      started.count_down();
      try {
        // Boost's sleep is an interruption point. A std::this_thread sleep would ignore the
        // interruption and make the destructor's join wait the full hour.
        boost::this_thread::sleep_for(boost::chrono::hours(1));
      } catch (const boost::thread_interrupted&) {
        interrupted = true;
        // Passed on so that the worker's own handler for interruptions is exercised too.
        throw;
      }
    });
    // The only worker is busy with the sleeping task, so this one is still queued when the pool is
    // destroyed.
    pool.schedule([&] { queued_ran = true; });
    started.wait();
  }
  EXPECT_TRUE(interrupted);
  EXPECT_FALSE(queued_ran);
}

TEST(ThreadPoolTest, IdlePoolIsDestroyedPromptly) {
  std::latch done(4);
  auto pool = std::make_unique<ThreadPool>("idle", 4, -1);
  for (int i = 0; i < 4; ++i) pool->schedule([&] { done.count_down(); });
  done.wait();
  // Four tasks start four workers even if an earlier worker is already idle again, since schedule
  // does not look for idle ones.
  EXPECT_EQ(pool->workers_started(), 4);
  pool.reset();  // hangs if idle workers are not woken
}

}  // namespace
}  // namespace utility
