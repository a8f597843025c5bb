#pragma once

#include "utility/reactor.h"

namespace utility {

class ReactorEpoll;

// The main reactor, or null before it exists.
ReactorEpoll* main_reactor_epoll();

// The reactor of every thread but the main one: each operation becomes a
// function posted to the main reactor, which runs it on its own thread.
// Nothing here waits for the main thread or learns the outcome.
class ProxyReactor : public Reactor {
 public:
  void attach(const boost::shared_ptr<Protocol>& protocol, bool read, bool write) override;
  void detach(const boost::shared_ptr<Protocol>& protocol) override;
  void enable_r(const boost::shared_ptr<Protocol>& protocol) override;
  void disable_r(const boost::shared_ptr<Protocol>& protocol) override;
  void enable_w(const boost::shared_ptr<Protocol>& protocol) override;
  void disable_w(const boost::shared_ptr<Protocol>& protocol) override;
  // The timer is made here and returned at once; the main thread only
  // inserts it.
  boost::shared_ptr<TimerInfo> set_timer(boost::function<void()>&& function, int delay) override;
  // Does not wake the main loop.
  void cancel_timer(boost::weak_ptr<TimerInfo> timer) override;
  // Does not wake the main loop; call wakeup_reactor() for that.
  void post(boost::function<void()>&& function) override;
  void wakeup() override;
  // Only the main thread runs the loop.
  size_t run() override { return 0; }
  // Sets the stop flag on the main thread.
  void stop() override;

 private:
  void forward(boost::function<void()>&& function, bool wake);
};

}  // namespace utility
