#pragma once

#include <mutex>

#include "filter/filter.h"

namespace zq::vornik::lumora {

// Sends every message on while holding a mutex of its own.
class ThreadMuxer : public Filter {
public:
    void default_handler(const MessageBase* message) override;

private:
    std::mutex mutex_;
};

}  // namespace zq::vornik::lumora
