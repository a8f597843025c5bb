#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/thread/thread.hpp>

#include "filter/filter.h"

namespace zq::vornik::lumora {

// Decouples the nodes before it from the nodes after it: its worker only
// queues each message again, and a thread of its own (the runner thread)
// sends them on, so the next nodes' posting and waiting happen there.
class ThreadRunner : public Filter {
public:
    explicit ThreadRunner(std::uint32_t capacity);
    ~ThreadRunner() override;

    void default_handler(const MessageBase* message) override;
    // Queues the stop, then ends the runner thread behind it.
    void handler(const command::StopAll* message) override;
    using Filter::handler;

    std::size_t queue_size();
    std::uint32_t high_water_mark();
    std::uint32_t capacity() const { return capacity_; }
    bool exited() const { return exited_; }

private:
    void push(const MessagePtr& message);
    void run();

    std::vector<MessagePtr> input_;
    std::vector<MessagePtr> work_;
    const std::uint32_t capacity_;
    std::uint32_t high_water_ = 0;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::unique_ptr<boost::thread> runner_;
    std::atomic<bool> exited_{false};
};

}  // namespace zq::vornik::lumora
