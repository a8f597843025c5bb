/*
 * Carries reactor calls from other threads to the main reactor by posting small functions to it.
 * Protocols and new timers are captured by shared_ptr, so they live at least until the posted
 * function has run. A proxy is only created once the main reactor exists, so its pointer is used
 * without a null check.
 */
#include "utility/proxy_reactor.h"

#include <boost/make_shared.hpp>

#include "utility/logger.h"
#include "utility/protocol.h"
#include "utility/reactor_epoll.h"

namespace utility {

static logger::Group log_group("logReactor");

// Posted before the signal, so that the loop finds the function when it wakes.
void ProxyReactor::forward(boost::function<void()>&& function, bool wake) {
  ReactorEpoll* main = main_reactor_epoll();
  main->post(std::move(function));
  if (wake) main->signal_event_fd();
}

void ProxyReactor::attach(const boost::shared_ptr<Protocol>& protocol, bool read, bool write) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, protocol, read, write] { main->attach(protocol, read, write); }, true);
}

void ProxyReactor::detach(const boost::shared_ptr<Protocol>& protocol) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, protocol] { main->detach(protocol); }, true);
}

void ProxyReactor::enable_r(const boost::shared_ptr<Protocol>& protocol) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, protocol] { main->enable_r(protocol); }, true);
}

void ProxyReactor::disable_r(const boost::shared_ptr<Protocol>& protocol) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, protocol] { main->disable_r(protocol); }, true);
}

void ProxyReactor::enable_w(const boost::shared_ptr<Protocol>& protocol) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, protocol] { main->enable_w(protocol); }, true);
}

void ProxyReactor::disable_w(const boost::shared_ptr<Protocol>& protocol) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, protocol] { main->disable_w(protocol); }, true);
}

boost::shared_ptr<TimerInfo> ProxyReactor::set_timer(boost::function<void()>&& function, int delay) {
  // The due time is fixed on the calling thread, so time spent waiting to be inserted does not
  // lengthen the delay: 100 ms asked for at 5000 is due at 5100 even if inserted at 5030.
  auto timer = boost::make_shared<TimerInfo>(now_milliseconds() + delay, std::move(function));
  ULOG_DEBUG(log_group) << "TimerInfo: " << timer->due;
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, timer] { main->insert_timer(timer); }, true);
  return timer;
}

// The timer may still fire before the main thread runs this. Capturing the weak_ptr keeps a
// waiting cancel from prolonging the timer's life.
void ProxyReactor::cancel_timer(boost::weak_ptr<TimerInfo> timer) {
  ReactorEpoll* main = main_reactor_epoll();
  forward([main, timer] { main->cancel_timer(timer); }, false);
}

void ProxyReactor::post(boost::function<void()>&& function) { forward(std::move(function), false); }

void ProxyReactor::wakeup() { main_reactor_epoll()->signal_event_fd(); }

void ProxyReactor::stop() {
  // instance is looked up inside the function, on the main thread, where it yields the real
  // reactor; this proxy's stop would only forward again.
  forward([] { Reactor::instance()->stop(); }, true);
}

}  // namespace utility
