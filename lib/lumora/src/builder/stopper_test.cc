#include "builder/stopper.h"

#include <chrono>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "utility/reactor.h"

namespace zq::vornik::lumora::ovelan {
namespace {

// The stop flag is process-wide, so this program holds one stop only.
TEST(Stopper, EndsTheLoopThreeSecondsAfterStopAll) {
  utility::Reactor* reactor = utility::Reactor::instance();
  bool guard_expired = false;
  auto guard = reactor->set_timer([&guard_expired] { guard_expired = true; }, 20000);
  bool worked_meanwhile = false;
  reactor->set_timer([&worked_meanwhile] { worked_meanwhile = !utility::Reactor::stopped(); }, 1000);

  auto stopper = boost::make_shared<Stopper>();
  stopper->set_name("__Stopper");
  // Everything else that reaches it is ignored.
  stopper->post(command::shared_start_all());
  const auto start = std::chrono::steady_clock::now();
  send_stop_all(stopper);

  while (!utility::Reactor::stopped() && !guard_expired) reactor->run();
  const auto waited = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(utility::Reactor::stopped());
  EXPECT_FALSE(guard_expired);
  EXPECT_TRUE(worked_meanwhile) << "the loop went on serving timers before the stop";
  // The stop is a delay, not a deadline: it never comes early.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), Stopper::kStopDelayMs - 50);
  reactor->cancel_timer(guard);
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
