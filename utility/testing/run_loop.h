#pragma once

// Drives the main reactor in tests until a condition holds. A guard timer
// bounds the wait so a broken behaviour fails the test instead of hanging.

#include <boost/function.hpp>

#include "utility/reactor.h"

namespace utility::testing {

// Runs iterations until `done` returns true; false when the guard expired
// first. `done` may consume what it checks: it is not asked again after it
// said yes.
inline bool run_until(const boost::function<bool()>& done, int guard_ms = 10000) {
  Reactor* reactor = Reactor::instance();
  bool expired = false;
  auto guard = reactor->set_timer([&expired] { expired = true; }, guard_ms);
  bool finished = done();
  while (!finished && !expired) {
    reactor->run();
    finished = done();
  }
  reactor->cancel_timer(guard);
  return finished;
}

}  // namespace utility::testing
