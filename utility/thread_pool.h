#pragma once

#include <boost/function.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <deque>
#include <string>

namespace utility {

// A named pool of worker threads, started on demand up to a maximum, taking
// functions from one FIFO queue that may be bounded. Scheduling never waits:
// a full queue is refused at once.
class ThreadPool {
 public:
  using Task = boost::function<void()>;

  // queue_limit: the queue may not grow to this many tasks; -1 for none.
  ThreadPool(std::string name, int max_workers, int queue_limit = -1);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Drops queued tasks, interrupts and joins every worker.
  ~ThreadPool();

  // Raises std::runtime_error "threadpool:<name>:queue size exceeded" when
  // the queue is full; the task is then not queued.
  void schedule(Task task);

  const std::string& name() const { return name_; }
  int workers_started() const;
  size_t queued() const;

 private:
  void worker();
  bool take(Task& task);

  bool running_ = true;
  int workers_started_ = 0;
  const int max_workers_;
  const int queue_limit_;
  std::deque<Task> queue_;
  mutable boost::mutex mutex_;
  boost::condition_variable wake_;
  boost::thread_group workers_;
  const std::string name_;
};

}  // namespace utility
