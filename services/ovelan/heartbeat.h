#pragma once

namespace zq::vornik::lumora::ovelan {

// Logs "alive" on the "heartbeat" group at DEBUG, then comes back on the
// calling thread's reactor 30 seconds later; the timer is never cancelled.
void heartbeat();

}  // namespace zq::vornik::lumora::ovelan
