#pragma once

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "utility/address.h"

namespace utility {
namespace http {
class Server;
}
}  // namespace utility

namespace zq::vornik::lumora {

namespace details {

// Calls the handlers in order and stops at the first that answered.
struct first_only {
  using result_type = bool;
  template <typename InputIterator>
  bool operator()(InputIterator first, InputIterator last) const {
    for (; first != last; ++first) {
      if (*first) return true;
    }
    return false;
  }
};

}  // namespace details

// A handler takes the request's connection and returns true when it has
// answered it.
using MonitorHttpSignal =
    boost::signals2::signal<bool(const boost::shared_ptr<utility::http::Server>&), details::first_only>;

// The service handlers (the engine's own queries, servers that answer on the
// monitor), tried in connection order for requests without a direct route.
MonitorHttpSignal& monitor_http_signal();

// Listens on a TCP or unix address; every connection becomes a monitor
// connection. A socket file left by a crashed process is replaced. Returns
// the address bound (the port chosen for a TCP port 0).
utility::Address start_monitor(const utility::Address& address);

// start_monitor on a unix address, then gives the socket file to `owner`
// ("user" or "user:group"; the user's primary group when none is given).
void start_monitor_unix(const utility::Address& address, const std::string& owner);

// Answers 404 "Not found" with "X-Lumora: fallback"; always true.
bool fallback_handler(const boost::shared_ptr<utility::http::Server>& connection);

// Output a "log" or "pb" client may leave unsent before it is cut off.
size_t monitor_write_queue_limit();
void set_monitor_write_queue_limit(size_t bytes);

}  // namespace zq::vornik::lumora
