#include "utility/reactor.h"

#include <sys/time.h>

#include <atomic>
#include <boost/thread/tss.hpp>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "utility/logger.h"
#include "utility/proxy_reactor.h"
#include "utility/reactor_epoll.h"

namespace utility {

static logger::Group log_group("logReactor");

namespace {

std::atomic<int32_t> stop_flag{0};
std::atomic<ReactorEpoll*> main_reactor{nullptr};
std::mutex creation_mutex;

// Never destroyed, so no static destructor races the exit-time reset below.
boost::thread_specific_ptr<Reactor>& thread_reactor() {
  static auto* slot = new boost::thread_specific_ptr<Reactor>;
  return *slot;
}

// The main thread's slot is not cleaned up by thread exit: reset it when
// the process ends so that the main reactor's destructor runs.
void release_main_reactor() { thread_reactor().reset(); }

Reactor* create_main_reactor() {
  auto* reactor = new ReactorEpoll;
  main_reactor.store(reactor);
  ULOG_INFO(log_group) << "main reactor created";
  thread_reactor().reset(reactor);
  std::atexit(release_main_reactor);
  reactor->open_event_fd();
  return reactor;
}

}  // namespace

ReactorEpoll* main_reactor_epoll() { return main_reactor.load(); }

std::ostream& operator<<(std::ostream& out, const TimerInfo& timer) { return out << "TimerInfo(" << timer.due << ")"; }

int64_t now_milliseconds() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

void Reactor::stop() { stop_flag.fetch_or(1); }

bool Reactor::stopped() { return stop_flag.load() != 0; }

Reactor* Reactor::instance() {
  if (Reactor* own = thread_reactor().get()) return own;
  if (main_reactor.load() == nullptr) {
    std::lock_guard<std::mutex> lock(creation_mutex);
    if (main_reactor.load() == nullptr) return create_main_reactor();
  }
  auto* proxy = new ProxyReactor;
  ULOG_INFO(log_group) << "proxy reactor created";
  thread_reactor().reset(proxy);
  return proxy;
}

void wakeup_reactor() { Reactor::instance()->wakeup(); }

}  // namespace utility
