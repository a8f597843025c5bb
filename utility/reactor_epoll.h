#pragma once

#include <sys/epoll.h>

#include <deque>
#include <mutex>
#include <vector>

#include "utility/reactor.h"

namespace utility {

// The reactor that owns epoll: exactly one per process, used by the thread
// that created it. Other threads only append to `posted` and write to
// `event_fd` (through a ProxyReactor).
class ReactorEpoll : public Reactor {
 public:
  // Creates the epoll descriptor and installs the signal dispositions.
  ReactorEpoll();
  ~ReactorEpoll() override;

  void attach(const boost::shared_ptr<Protocol>& protocol, bool read, bool write) override;
  void detach(const boost::shared_ptr<Protocol>& protocol) override;
  void enable_r(const boost::shared_ptr<Protocol>& protocol) override;
  void disable_r(const boost::shared_ptr<Protocol>& protocol) override;
  void enable_w(const boost::shared_ptr<Protocol>& protocol) override;
  void disable_w(const boost::shared_ptr<Protocol>& protocol) override;
  boost::shared_ptr<TimerInfo> set_timer(boost::function<void()>&& function, int delay) override;
  void cancel_timer(boost::weak_ptr<TimerInfo> timer) override;
  // Safe from any thread.
  void post(boost::function<void()>&& function) override;
  // The loop's own thread is not waiting: nothing to do.
  void wakeup() override {}
  size_t run() override;

  // Creates the wake-up eventfd and attaches its protocol.
  void open_event_fd();
  // Writes the eventfd so that a waiting loop wakes; safe from any thread.
  void signal_event_fd();
  // Puts an already made timer into the heap (timers armed on other threads).
  void insert_timer(const boost::shared_ptr<TimerInfo>& timer);

  std::vector<boost::shared_ptr<Protocol>> protocols;
  std::vector<uint32_t> masks;
  std::vector<epoll_event> events;
  // Min-heap on `due`.
  std::vector<boost::shared_ptr<TimerInfo>> timers;
  int attached = 0;
  std::deque<boost::function<void()>> posted;
  std::mutex posted_mutex;
  int epoll_fd = -1;
  int event_fd = -1;

 private:
  int checked_fd(const boost::shared_ptr<Protocol>& protocol) const;
  void register_mask(int fd, uint32_t mask, int operation);
  void set_mask(const boost::shared_ptr<Protocol>& protocol, uint32_t add, uint32_t remove, bool log_change);
  int64_t fire_timers();
  void dispatch_events(int count);
  void dispatch_event(Protocol& protocol, uint32_t events);
  void detach_after_failure(const boost::shared_ptr<Protocol>& protocol);
  void run_posted();
};

}  // namespace utility
