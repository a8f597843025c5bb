#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace utility {

class Protocol;

// One armed one-shot timer. `set_timer` returns it; owners keep a weak_ptr
// for `cancel_timer`, so a fired or dropped timer simply expires.
struct TimerInfo {
  TimerInfo(int64_t due, boost::function<void()>&& function) : due(due), function(std::move(function)) {}

  // Wall-clock milliseconds at which it fires.
  int64_t due;
  boost::function<void()> function;
  bool cancelled = false;
};

std::ostream& operator<<(std::ostream& out, const TimerInfo& timer);

// The event loop of a process: descriptor readiness (epoll), one-shot
// timers and functions posted for later. The main thread owns the one real
// reactor; every other thread gets a proxy that forwards to it.
//
// A service's main ends in:
//   while (!utility::Reactor::stopped() && utility::Reactor::instance()->run()) {}
class Reactor {
 public:
  virtual ~Reactor() = default;

  virtual void attach(const boost::shared_ptr<Protocol>& protocol, bool read, bool write) = 0;
  virtual void detach(const boost::shared_ptr<Protocol>& protocol) = 0;
  virtual void enable_r(const boost::shared_ptr<Protocol>& protocol) = 0;
  virtual void disable_r(const boost::shared_ptr<Protocol>& protocol) = 0;
  virtual void enable_w(const boost::shared_ptr<Protocol>& protocol) = 0;
  virtual void disable_w(const boost::shared_ptr<Protocol>& protocol) = 0;
  // Fires once after `delay` milliseconds.
  virtual boost::shared_ptr<TimerInfo> set_timer(boost::function<void()>&& function, int delay) = 0;
  virtual void cancel_timer(boost::weak_ptr<TimerInfo> timer) = 0;
  // Runs the function on the reactor's thread later; does not wake the loop.
  virtual void post(boost::function<void()>&& function) = 0;
  virtual void wakeup() = 0;
  // One iteration: timers, one wait, events, posted functions. Returns the
  // work left (armed timers + attached protocols).
  virtual size_t run() = 0;
  // Sets the process-wide stop flag.
  virtual void stop();

  // The calling thread's reactor, created on first use; never null.
  static Reactor* instance();
  // True once `stop` ran anywhere in the process.
  static bool stopped();
};

// Wakes the main loop, for threads that posted work it should run now.
void wakeup_reactor();

// Wall-clock milliseconds, the reactor's time base.
int64_t now_milliseconds();

}  // namespace utility
