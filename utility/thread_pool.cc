/*
 * Runs queued tasks on worker threads. schedule adds one worker per accepted task until the
 * maximum, and each worker loops on take, running its task without the lock. mutex_ guards the
 * queue, running_ and workers_started_; wake_ signals a new task or the end of the pool.
 */
#include "utility/thread_pool.h"

#include <pthread.h>

#include <ostream>
#include <sstream>
#include <stdexcept>

#include "utility/logger.h"

namespace utility {

namespace {

utility::logger::Group log_group("threadpool");

}  // namespace

ThreadPool::ThreadPool(std::string name, int max_workers, int queue_limit)
    : max_workers_(max_workers), queue_limit_(queue_limit), name_(std::move(name)) {}

ThreadPool::~ThreadPool() {
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // Changed under the lock so that no worker can see it true in take and then miss the
    // notification before it starts waiting.
    running_ = false;
  }
  wake_.notify_all();
  workers_.interrupt_all();
  workers_.join_all();
}

void ThreadPool::schedule(Task task) {
  bool start_worker = false;
  size_t queued_now;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // Only waiting tasks count, not running ones. A limit of 0 equals the empty queue's size, so
    // it refuses each task before a worker is started.
    if (queue_limit_ >= 0 && queue_.size() == static_cast<size_t>(queue_limit_)) {
      throw std::runtime_error("threadpool:" + name_ + ":queue size exceeded");
    }
    if (workers_started_ < max_workers_) {
      ++workers_started_;
      start_worker = true;
    }
    queue_.push_back(std::move(task));
    queued_now = queue_.size();
  }
  ULOG_VERBOSE(log_group) << "queue size = " << queued_now;
  if (start_worker) workers_.create_thread([this] { worker(); });
  wake_.notify_one();
}

int ThreadPool::workers_started() const {
  boost::lock_guard<boost::mutex> lock(mutex_);
  return workers_started_;
}

size_t ThreadPool::queued() const {
  boost::lock_guard<boost::mutex> lock(mutex_);
  return queue_.size();
}

bool ThreadPool::take(Task& task) {
  boost::unique_lock<boost::mutex> lock(mutex_);
  while (queue_.empty() && running_) {
    // Waiting is an interruption point; an interruption here means the
    // pool is being destroyed.
    try {
      wake_.wait(lock);
    } catch (const boost::thread_interrupted&) {
    }
  }
  // Tested before the queue is used, so tasks still waiting at destruction are dropped.
  if (!running_) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void ThreadPool::worker() {
  class ThreadScope : public utility::logger::Scope {
   public:
    explicit ThreadScope(std::string text) : text_(std::move(text)) {}
    void print(std::ostream& out) const override { out << text_; }

   private:
    std::string text_;
  };

  std::ostringstream text;
  text << "thread:" << name_ << "#" << std::hex << static_cast<unsigned long>(pthread_self());
  ThreadScope scope(text.str());
  ULOG_INFO(log_group) << "thread created";

  for (;;) {
    // Declared inside the loop so that whatever the task captured is released before the worker
    // waits again.
    Task task;
    {
      bool running;
      {
        boost::lock_guard<boost::mutex> lock(mutex_);
        running = running_;
      }
      if (!running || !take(task)) break;
    }
    try {
      // Not logged; the loop's next look at running_ decides whether the worker ends.
      task();
    } catch (const boost::thread_interrupted&) {
    } catch (const std::exception& e) {
      ULOG_ERROR(log_group) << e.what();
    } catch (...) {
      ULOG_ERROR(log_group) << "!@#$%";
    }
  }
}

}  // namespace utility
