#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace zq::vornik::lumora::testing {

// A filter that keeps every message it handles, in order, and lets a test
// wait until a number of them has arrived.
class Recorder : public Filter {
public:
    void default_handler(const MessageBase* message) override {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(message);
        arrived_.notify_all();
    }

    // Waits until `count` messages were handled and returns all of them.
    std::vector<MessagePtr> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return seen_.size() >= count; });
        return seen_;
    }

    std::vector<MessagePtr> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<MessagePtr> seen_;
};

// A filter that passes everything on unchanged.
class PassThrough : public Filter {
public:
    void default_handler(const MessageBase* message) override { send(MessagePtr(message)); }
};

}  // namespace zq::vornik::lumora::testing
