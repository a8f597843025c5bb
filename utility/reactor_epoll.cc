/*
 * Runs a single-threaded event loop over epoll, with timers in a heap and functions handed in
 * through a locked queue. One pass of run() fires due timers, waits for descriptors or the next
 * timer, fires timers again, dispatches the reported events and then drains the queue. The tables
 * protocols and masks are indexed by descriptor number and change along with epoll's own
 * registration. Another thread must queue its function before it signals the eventfd, so that the
 * woken pass finds it. Exceptions from callbacks are logged and do not end the loop, except for a
 * posted function's EADDRINUSE.
 */
#include "utility/reactor_epoll.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "utility/logger.h"
#include "utility/os_error.h"
#include "utility/protocol.h"

namespace utility {

static logger::Group log_group("logReactor");
static logger::Group timer_group("reactor_timer");
static logger::Group eventfd_group("reactor_eventfd");

namespace {

// Waits without timers fall back to this, so a stop flag set elsewhere is
// noticed even on an idle process.
constexpr int kIdleWaitMs = 5000;
// Exit status of a service whose listening address is taken.
constexpr int kAddressInUseStatus = 98;

std::atomic<int32_t> child_exits{0};

// Runs in signal context, where only async-signal-safe work is allowed, so it counts and leaves
// waitpid to run().
void on_sigchld(int) { child_exits.fetch_add(1); }

[[noreturn]] void fail_sigaction() {
  // Saved first, since perror and the logger may overwrite errno.
  const int error = errno;
  perror("sigaction");
  ULOG_ERROR(log_group) << "sigaction failed: errno=" << error << "; " << strerror(error);
  logger::flush();
  exit(1);
}

void install_signals() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  // With SIGPIPE ignored, writing to a closed peer fails with EPIPE instead of killing the
  // process.
  if (sigaction(SIGPIPE, &action, nullptr) != 0) fail_sigaction();
  // No SA_RESTART: a child's exit interrupts the wait so it is reaped soon.
  action.sa_handler = on_sigchld;
  if (sigaction(SIGCHLD, &action, nullptr) != 0) fail_sigaction();
}

// The standard heap functions keep the greatest element in front, so the reversed comparison puts
// the earliest due there: of 30, 10 and 20, the front is 10.
struct TimerLater {
  bool operator()(const boost::shared_ptr<TimerInfo>& a, const boost::shared_ptr<TimerInfo>& b) const {
    return a->due > b->due;
  }
};

// Only resets the eventfd counter: the posted functions the wake-up
// announced run later in the same iteration.
class EventProtocol : public Protocol {
 public:
  void on_read() override {
    eventfd_t value = 0;
    while (eventfd_read(fd, &value) != 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      ULOG_ERROR(eventfd_group) << "evenfd_read: " << Errno(errno);
    }
    ULOG_VERBOSE(eventfd_group) << "evenfd_read: " << static_cast<uint64_t>(value);
  }
};

boost::shared_ptr<EventProtocol>& event_protocol() {
  static auto* holder = new boost::shared_ptr<EventProtocol>;
  return *holder;
}

}  // namespace

ReactorEpoll::ReactorEpoll() {
  // The table starts with a slot for each descriptor the process may open; attach() grows it if a
  // higher number turns up.
  const int table_size = getdtablesize();
  protocols.resize(static_cast<size_t>(table_size));
  masks.resize(static_cast<size_t>(table_size), 0);
  epoll_fd = epoll_create(table_size);
  if (epoll_fd < 0) throw OSError(errno, "epoll_create");
  fcntl(epoll_fd, F_SETFD, FD_CLOEXEC);
  install_signals();
}

ReactorEpoll::~ReactorEpoll() {
  // Protocols may cancel timers while they die, so they go first.
  std::vector<boost::shared_ptr<Protocol>> dropped;
  dropped.swap(protocols);
  dropped.clear();
  timers.clear();
  {
    std::lock_guard<std::mutex> lock(posted_mutex);
    posted.clear();
  }
  if (event_fd >= 0) ::close(event_fd);
  ::close(epoll_fd);
}

void ReactorEpoll::open_event_fd() {
  event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd < 0) {
    // close() may change errno, and the exception needs the value eventfd left.
    const int error = errno;
    ::close(epoll_fd);
    epoll_fd = -1;
    throw OSError(error, "eventfd");
  }
  event_protocol() = boost::make_shared<EventProtocol>();
  event_protocol()->attach(event_fd);
}

void ReactorEpoll::signal_event_fd() {
  // EAGAIN means the counter is already at its maximum, so a wake-up is pending and this one can
  // be dropped.
  if (eventfd_write(event_fd, 1) != 0 && errno != EAGAIN && errno != EINTR) throw OSError(errno, "eventfd_write");
  ULOG_VERBOSE(eventfd_group) << "eventfd_write";
}

int ReactorEpoll::checked_fd(const boost::shared_ptr<Protocol>& protocol) const {
  const int fd = protocol->fd;
  if (fd < 0) throw std::runtime_error("fd == -1");
  return fd;
}

void ReactorEpoll::register_mask(int fd, uint32_t mask, int operation) {
  epoll_event event;
  memset(&event, 0, sizeof event);
  // The extra bits go to the kernel only; masks keeps what the callers asked for. A mask of 0
  // therefore still reports errors and hang-ups.
  event.events = mask | EPOLLPRI | EPOLLERR | EPOLLHUP;
  event.data.fd = fd;
  if (epoll_ctl(epoll_fd, operation, fd, &event) != 0) throw OSError(errno, "epoll_ctl: fd=" + std::to_string(fd));
}

void ReactorEpoll::attach(const boost::shared_ptr<Protocol>& protocol, bool read, bool write) {
  const int fd = checked_fd(protocol);
  const size_t slot = static_cast<size_t>(fd);
  if (slot >= protocols.size()) {
    protocols.resize(slot + 1);
    masks.resize(slot + 1, 0);
  }
  uint32_t mask = 0;
  if (read) mask |= EPOLLIN | EPOLLPRI;
  if (write) mask |= EPOLLOUT;
  // Registration comes before the slot is written: if epoll refuses the descriptor, the exception
  // leaves the slot and the attached count as they were.
  register_mask(fd, mask, EPOLL_CTL_ADD);
  protocols[slot] = protocol;
  masks[slot] = mask;
  ++attached;
}

void ReactorEpoll::detach(const boost::shared_ptr<Protocol>& protocol) {
  const int fd = protocol->fd;
  if (fd < 0 || static_cast<size_t>(fd) >= protocols.size()) return;
  const size_t slot = static_cast<size_t>(fd);
  // The descriptor number may have passed to another protocol; only the one holding the slot may
  // clear it. This also makes a second detach() do nothing.
  if (protocols[slot] != protocol) return;
  // The bookkeeping is finished before epoll_ctl, which may throw, so a failed removal still
  // leaves the slot free and the count right.
  protocols[slot].reset();
  --attached;
  masks[slot] = 0;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr) != 0) throw OSError(errno, "epoll");
  ULOG_NOTICE(log_group) << "protocol on fd=" << fd << " is detached";
}

void ReactorEpoll::set_mask(const boost::shared_ptr<Protocol>& protocol, uint32_t add, uint32_t remove,
                            bool log_change) {
  const int fd = checked_fd(protocol);
  uint32_t& stored = masks[static_cast<size_t>(fd)];
  // Removal is applied before addition, so a bit in both stays set. With EPOLLIN | EPOLLPRI
  // stored, adding EPOLLOUT gives all three; an unchanged result costs no system call.
  const uint32_t wanted = (stored & ~remove) | add;
  if (wanted == stored) return;
  stored = wanted;
  if (log_change) {
    ULOG_DEBUG(log_group) << "set_epoll(" << fd << "," << wanted << ")";
  }
  register_mask(fd, wanted, EPOLL_CTL_MOD);
}

void ReactorEpoll::enable_r(const boost::shared_ptr<Protocol>& protocol) {
  if (masks[static_cast<size_t>(checked_fd(protocol))] & EPOLLIN) return;
  set_mask(protocol, EPOLLIN | EPOLLPRI, 0, false);
}

void ReactorEpoll::disable_r(const boost::shared_ptr<Protocol>& protocol) {
  if (!(masks[static_cast<size_t>(checked_fd(protocol))] & EPOLLIN)) return;
  set_mask(protocol, 0, EPOLLIN | EPOLLPRI, false);
}

void ReactorEpoll::enable_w(const boost::shared_ptr<Protocol>& protocol) { set_mask(protocol, EPOLLOUT, 0, true); }

void ReactorEpoll::disable_w(const boost::shared_ptr<Protocol>& protocol) { set_mask(protocol, 0, EPOLLOUT, true); }

boost::shared_ptr<TimerInfo> ReactorEpoll::set_timer(boost::function<void()>&& function, int delay) {
  auto timer = boost::make_shared<TimerInfo>(now_milliseconds() + delay, std::move(function));
  ULOG_DEBUG(log_group) << "TimerInfo: " << timer->due;
  insert_timer(timer);
  ULOG_VERBOSE(timer_group) << "timer@" << timer.get() << " was set: " << delay << ", queue size is " << timers.size();
  return timer;
}

void ReactorEpoll::insert_timer(const boost::shared_ptr<TimerInfo>& timer) {
  timers.push_back(timer);
  std::push_heap(timers.begin(), timers.end(), TimerLater());
}

// Only marks the timer, because a heap cannot cheaply drop an entry from its middle. fire_timers()
// discards it at the front; until then it counts in run()'s result. An expired pointer is ignored.
void ReactorEpoll::cancel_timer(boost::weak_ptr<TimerInfo> timer) {
  boost::shared_ptr<TimerInfo> alive = timer.lock();
  if (!alive) return;
  ULOG_VERBOSE(timer_group) << "timer@" << alive.get() << " was cancelled," << ", queue size is " << timers.size();
  alive->cancelled = true;
}

// Queues without waking: a loop already in epoll_wait sees the function only after the wait ends,
// which signal_event_fd() brings about.
void ReactorEpoll::post(boost::function<void()>&& function) {
  std::lock_guard<std::mutex> lock(posted_mutex);
  posted.push_back(std::move(function));
}

// Returns the time it read, for the wait's time-out.
int64_t ReactorEpoll::fire_timers() {
  // One reading serves the whole pass: with now at 1030, a timer due at 1030 fires and one due at
  // 1031 stays.
  const int64_t now = now_milliseconds();
  while (!timers.empty()) {
    boost::shared_ptr<TimerInfo> front = timers.front();
    // A cancelled front is removed even before its time, so the loop stops at a live timer and the
    // wait is computed from that one.
    if (!front->cancelled && now < front->due) break;
    // Taken out before the call: the function may arm timers of its own.
    std::pop_heap(timers.begin(), timers.end(), TimerLater());
    timers.pop_back();
    if (front->cancelled) continue;
    try {
      front->function();
    } catch (const std::exception& e) {
      ULOG_ERROR(timer_group) << "timer: " << e.what();
    } catch (...) {
      ULOG_ERROR(timer_group) << "timer: " << "!@#$%";
    }
  }
  return now;
}

void ReactorEpoll::dispatch_event(Protocol& protocol, uint32_t happened) {
  if (happened & EPOLLHUP) {
    // A writer that hung up may have left data behind (a named pipe's last
    // records): it is read before the hang-up path runs.
    if (happened & (EPOLLIN | EPOLLPRI)) {
      protocol.pub_on_hup_after_read();
    } else {
      protocol.pub_on_hup();
    }
  } else if (happened & EPOLLERR) {
    protocol.on_error(0);
  } else {
    if (happened & (EPOLLIN | EPOLLPRI)) protocol.pub_on_read();
    // The read handler may have closed the descriptor, so fd is checked again before writing.
    if ((happened & EPOLLOUT) && protocol.fd >= 0) protocol.pub_on_write();
  }
}

void ReactorEpoll::dispatch_events(int count) {
  // Protocols are looked up for the whole batch before any handler runs: a handler may close a
  // descriptor and attach a new protocol under the same number, which must not get the old event.
  // Weak pointers let a protocol that dies during the batch be skipped.
  std::vector<boost::weak_ptr<Protocol>> targets;
  targets.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const size_t slot = static_cast<size_t>(events[static_cast<size_t>(i)].data.fd);
    targets.emplace_back(slot < protocols.size() ? protocols[slot] : boost::shared_ptr<Protocol>());
  }
  for (int i = 0; i < count; ++i) {
    boost::shared_ptr<Protocol> protocol = targets[static_cast<size_t>(i)].lock();
    if (!protocol) continue;
    try {
      dispatch_event(*protocol, events[static_cast<size_t>(i)].events);
    } catch (const std::exception& e) {
      ULOG_ERROR(log_group) << e.what();
      detach_after_failure(protocol);
    } catch (...) {
      ULOG_ERROR(log_group) << "@#$%^!";
      detach_after_failure(protocol);
    }
  }
}

// The protocol's own descriptor may be what failed: a failing removal from
// epoll must not take the loop down with it.
void ReactorEpoll::detach_after_failure(const boost::shared_ptr<Protocol>& protocol) {
  try {
    detach(protocol);
  } catch (const std::exception& e) {
    ULOG_ERROR(log_group) << e.what();
  }
}

void ReactorEpoll::run_posted() {
  for (;;) {
    // The queue is swapped out under the lock and run without it, so a function may call post()
    // itself. Such additions form the next batch, and the loop ends only when a swap finds
    // nothing.
    std::deque<boost::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(posted_mutex);
      batch.swap(posted);
    }
    if (batch.empty()) return;
    while (!batch.empty()) {
      try {
        batch.front()();
      } catch (const OSError& e) {
        ULOG_ERROR(log_group) << logger::Key("what") << e.what();
        // A listener that cannot bind its address: the supervisor restarts
        // the service, which should not count as a crash.
        if (e.errno_value == EADDRINUSE) {
          ULOG_ERROR(log_group) << "Socket bind error. Exiting...";
          logger::flush();
          std::this_thread::sleep_for(std::chrono::seconds(1));
          _exit(kAddressInUseStatus);
        }
      } catch (const std::exception& e) {
        ULOG_ERROR(log_group) << logger::Key("what") << e.what();
      } catch (...) {
        ULOG_ERROR(log_group) << logger::Key("what") << "@#$%^!";
      }
      batch.pop_front();
    }
  }
}

size_t ReactorEpoll::run() {
  events.resize(protocols.size());
  const int64_t now = fire_timers();

  int timeout = -1;
  // After fire_timers() the front is live and later than now; due 1030 at now 1000 gives 30 ms.
  if (!timers.empty()) timeout = static_cast<int>(std::max<int64_t>(1, timers.front()->due - now));
  if (timer_group.enabled(logger::DEBUG)) {
    ULOG_DEBUG(timer_group) << "check_timers: next timeout in " << timeout << " ms";
  }
  if (!timers.empty() || attached > 0) {
    const int wait_ms = timers.empty() ? kIdleWaitMs : timeout;
    const int count = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), wait_ms);
    // Saved because waitpid below may overwrite errno.
    const int wait_error = errno;
    for (int32_t exits = child_exits.exchange(0); exits != 0; exits = child_exits.exchange(0)) {
      waitpid(-1, nullptr, WNOHANG);
    }
    if (count < 0) {
      if (wait_error != EINTR && wait_error != EAGAIN && wait_error != ECHILD) throw OSError(wait_error, "epoll_wait");
    } else {
      // Timers that came due during the wait run before the descriptor events.
      fire_timers();
      dispatch_events(count);
    }
  }
  run_posted();
  // Zero means no timer or protocol is left, which lets a caller looping on run() stop.
  return timers.size() + static_cast<size_t>(attached);
}

}  // namespace utility
