#include "heartbeat.h"

#include "utility/logger.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora::ovelan {

namespace {

utility::logger::Group heartbeat_group("heartbeat");

}  // namespace

void heartbeat() {
  ULOG_DEBUG(heartbeat_group) << "alive";
  utility::Reactor::instance()->set_timer(heartbeat, 30000);
}

}  // namespace zq::vornik::lumora::ovelan
