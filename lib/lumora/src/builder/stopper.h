#pragma once

#include "filter/filter.h"

namespace zq::vornik::lumora::ovelan {

// Ends the process's main loop 3 seconds after a pipeline-wide stop reaches
// it, so that the filters can still flush what they hold. Every module's
// output is connected to it; everything else it receives is ignored.
class Stopper : public Filter {
 public:
  static constexpr int kStopDelayMs = 3000;

  void handler(const command::StopAll* message) override;
};

}  // namespace zq::vornik::lumora::ovelan
