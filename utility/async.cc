/*
 * Runs blocking tasks on a shared pool of threads and brings each outcome back to the main
 * reactor. dispatch puts an owned task on the pending list; a worker takes it, runs it without
 * holding the lock, keeps the text of an exception in the task, and posts complete_task to the
 * reactor. That step calls error or finish, then deletes the task or dispatches it again. The
 * mutex guards the list, while the atomic counters let dispatch compare against the limits without
 * locking.
 */
#include "utility/async.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <ios>
#include <mutex>
#include <ostream>

#include "utility/logger.h"
#include "utility/reactor.h"

namespace utility {

static logger::Group log_group("async");

namespace {

constexpr size_t kDefaultQueueLimit = 256;
constexpr size_t kDefaultThreadLimit = 20;
constexpr size_t kInitialWorkers = 5;

std::atomic<uint64_t> next_async_id{0};

class AsyncLoggerScope : public logger::Scope {
 public:
  explicit AsyncLoggerScope(uint64_t id) : id_(id) {}
  void print(std::ostream& out) const override { out << "async_id=" << id_; }

 private:
  // Held by value because the scope in complete_task is still open when the task it names is
  // deleted.
  uint64_t id_;
};

class ThreadScope : public logger::Scope {
 public:
  ThreadScope() : thread_(pthread_self()) {}
  void print(std::ostream& out) const override {
    if (thread_ == 0) {
      out << "{Not-any-thread}";
      return;
    }
    // std::dec is put back so that numbers printed later on the same stream do not come out in
    // hex.
    out << "thread_id=" << std::hex << static_cast<unsigned long>(thread_) << std::dec;
  }

 private:
  pthread_t thread_;
};

struct Pool {
  utils::Link2<Async> pending;  // newest at the head, oldest at the tail
  // Follows the size of pending: changed only with the mutex held, but read without it in
  // dispatch.
  std::atomic<size_t> length{0};
  std::mutex mutex;
  std::condition_variable ready;
  boost::thread_group workers;
  std::atomic<size_t> worker_count{0};
  size_t queue_limit = kDefaultQueueLimit;
  size_t thread_limit = kDefaultThreadLimit;
};

// Workers run for the life of the process, so the pool is never destroyed.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

// Second half of a task's life, posted by worker_body. A non-null failure selects error in place
// of finish.
void complete_task(Async* task) {
  AsyncLoggerScope scope(task->async_id);
  try {
    if (task->failure != nullptr) {
      task->error(*task->failure);
    } else if (task->finish()) {
      // Ownership goes back to the pool here, and a worker may already be running the task, so
      // return before the delete below.
      Async::dispatch(task);
      return;
    }
  } catch (const Async::QueueFull& e) {
    // dispatch already deleted the task.
    ULOG_ERROR(log_group) << logger::Key("what") << e.what();
    return;
  } catch (const std::exception& e) {
    ULOG_ERROR(log_group) << logger::Key("what") << e.what();
  } catch (...) {
    ULOG_ERROR(log_group) << logger::Key("what") << "unknown exception";
  }
  delete task;
}

void worker_body() {
  ThreadScope thread_scope;
  Pool& p = pool();
  for (;;) {
    Async* task;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      // The predicate covers spurious wakeups and tasks queued before this worker began to wait.
      p.ready.wait(lock, [&p] { return !p.pending.empty(); });
      // dispatch pushes at the front, so taking from the back serves tasks in arrival order.
      task = p.pending.back();
      task->unlink();
      p.length.fetch_sub(1);
    }
    {
      AsyncLoggerScope scope(task->async_id);
      try {
        task->run();
      } catch (const std::exception& e) {
        task->failure = new std::string(e.what());
      } catch (...) {
        task->failure = new std::string("!@#$!@#$");
      }
    }
    // From here on the reactor thread may delete the task at any moment, so the worker must not
    // touch it again.
    Reactor::instance()->post([task] { complete_task(task); });
    wakeup_reactor();
  }
}

void start_worker(Pool& p) {
  p.workers.create_thread(worker_body);
  // Counted only after create_thread succeeded; if that throws, the count stays as it was.
  p.worker_count.fetch_add(1);
}

}  // namespace

Async::Async() : async_id(next_async_id.fetch_add(1)) {
  ULOG_DEBUG(log_group) << "created async_id=" << async_id;
}

Async::~Async() {
  ULOG_DEBUG(log_group) << "deleted async_id=" << async_id;
  delete failure;
}

bool Async::finish() {
  complete();
  return false;
}

void Async::complete() {}

void Async::error(const std::string& message) {
  ULOG_ERROR(log_group) << "async_id=" << async_id << logger::Key("unhandled") << message;
}

void Async::dispatch(Async* task) {
  // The dispatching thread is the reactor thread: make sure the main reactor
  // exists before a worker asks for one and would become it.
  Reactor::instance();
  Pool& p = pool();
  try {
    // The first dispatch brings the pool up to five workers; later calls find the count reached
    // and skip the loop.
    while (p.worker_count.load() < kInitialWorkers) {
      ULOG_DEBUG(log_group) << "creating thread";
      start_worker(p);
    }
    // Tasks still waiting mean the workers are not keeping up, so each such call adds at most one
    // thread. With the default limits, 20 busy workers and 256 waiting tasks make the next call
    // throw.
    if (p.length.load() > 0) {
      if (p.worker_count.load() < p.thread_limit) {
        start_worker(p);
        ULOG_VERBOSE(log_group) << "thread count raised to " << p.worker_count.load();
      }
      if (p.length.load() >= p.queue_limit) throw QueueFull();
    }
  } catch (...) {
    delete task;
    throw;
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  p.pending.push_front(task);
  p.length.fetch_add(1);
  p.ready.notify_one();
}

void Async::set_limits(size_t queue_limit, size_t thread_limit) {
  Pool& p = pool();
  // The defaults act as a floor: set_limits(10, 50) leaves 256 queued tasks and allows 50 threads.
  p.queue_limit = std::max(queue_limit, kDefaultQueueLimit);
  p.thread_limit = std::max(thread_limit, kDefaultThreadLimit);
}

size_t Async::worker_count() { return pool().worker_count.load(); }

void async_call(boost::function<void()>&& work) { Async::dispatch(new FunctionalAsync1(std::move(work))); }

void async_call(const boost::function<void()>& work, const boost::function<void()>& done) {
  Async::dispatch(new FunctionalAsync2(work, done));
}

void async_call(const boost::function<void()>& work, const boost::function<void()>& done,
                const boost::function<void(const std::string&)>& failed) {
  Async::dispatch(new FunctionalAsync3(work, done, failed));
}

}  // namespace utility
