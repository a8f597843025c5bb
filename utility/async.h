#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/function.hpp>

#include "utility/link2.h"

namespace utility {

// One unit of blocking work: `run` executes on a worker of a process-wide
// pool, then `finish` (or `error`, when run threw) executes back on the main
// reactor's thread, where connections and timers may be touched.
// Create tasks on the reactor thread; the pool owns a dispatched task and
// deletes it after its completion.
class Async : public utils::Link2<Async> {
 public:
  class QueueFull : public std::runtime_error {
   public:
    QueueFull() : std::runtime_error("asyncronous task queue is full") {}
  };

  Async();
  ~Async() override;

  // On a worker thread.
  virtual void run() = 0;
  // On the reactor thread after run returned: calls complete. True hands the
  // same task to the pool again instead of deleting it.
  virtual bool finish();
  virtual void complete();
  // On the reactor thread instead of finish when run threw.
  virtual void error(const std::string& message);

  // Hands an owned task to the pool; on any failure (QueueFull included) the
  // task is deleted before the exception leaves.
  static void dispatch(Async* task);
  // Limits can only be raised above the defaults (256 queued, 20 threads).
  static void set_limits(size_t queue_limit, size_t thread_limit);
  static size_t worker_count();

  // Set by the worker when run threw.
  std::string* failure = nullptr;
  const uint64_t async_id;
};

class FunctionalAsync1 : public Async {
 public:
  explicit FunctionalAsync1(boost::function<void()>&& work) : work(std::move(work)) {}
  void run() override { work(); }

  boost::function<void()> work;
};

class FunctionalAsync2 : public Async {
 public:
  FunctionalAsync2(boost::function<void()> work, boost::function<void()> done)
      : work(std::move(work)), done(std::move(done)) {}
  void run() override { work(); }
  void complete() override { done(); }

  boost::function<void()> work;
  boost::function<void()> done;
};

class FunctionalAsync3 : public Async {
 public:
  FunctionalAsync3(boost::function<void()> work, boost::function<void()> done,
                   boost::function<void(const std::string&)> failed)
      : work(std::move(work)), done(std::move(done)), failed(std::move(failed)) {}
  void run() override { work(); }
  void complete() override { done(); }
  void error(const std::string& message) override { failed(message); }

  boost::function<void()> work;
  boost::function<void()> done;
  boost::function<void(const std::string&)> failed;
};

// Runs work on the pool; done (and failed, with the error text) on the
// reactor thread. May throw Async::QueueFull.
void async_call(boost::function<void()>&& work);
void async_call(const boost::function<void()>& work, const boost::function<void()>& done);
void async_call(const boost::function<void()>& work, const boost::function<void()>& done,
                const boost::function<void(const std::string&)>& failed);

}  // namespace utility
