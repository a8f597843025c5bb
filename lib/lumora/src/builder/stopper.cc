#include "builder/stopper.h"

#include "utility/logger.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora::ovelan {

static utility::logger::Group log_group("ovelan");

void Stopper::handler(const command::StopAll*) {
  ULOG_INFO(log_group) << "Stopper: StopAll";
  // On this worker thread the reactor is the proxy that arms the timer on
  // the main loop. The stop cannot be withdrawn, so the handle is dropped.
  utility::Reactor::instance()->set_timer([] { utility::Reactor::instance()->stop(); }, kStopDelayMs);
}

}  // namespace zq::vornik::lumora::ovelan
