#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include "filter/filter_base.h"
#include "filter/filter_slot.h"
#include "messages/control.h"
#include "messages/handler_base.h"

namespace zq::vornik::lumora {

// The threaded node every module derives from: one worker thread runs all
// of the filter's handlers, one at a time, in queue order; upstream nodes
// only queue. A producer that finds the queue full waits for room, so
// back-pressure travels upstream as waiting.
class Filter : public FilterBase,
               public HandlerBase,
               public Handler<command::FilterCommand>,
               public Handler<command::StopAll> {
public:
    // Producers wait while this many messages are queued.
    static constexpr std::size_t kQueueLimit = 1000;

    Filter();
    ~Filter() override;

    Ptr connect(const Ptr& next) override;
    void post(const MessagePtr& message) override;
    OutputSignal& output_signal() override { return output_; }

    // Passes the stop on; modules that act on a pipeline stop override it
    // and pass the message on themselves.
    void handler(const command::StopAll* message) override;
    // Runs the command when it targets this filter, else passes it on.
    void handler(const command::FilterCommand* message) override;

    // Hands a message to every connected next node, on the calling thread.
    void send(const MessagePtr& message) { output_(message.get()); }

    // Runs `function` on this filter's worker about `delay_ms` later; the
    // filter must be owned by a shared pointer. Not cancellable.
    void schedule(boost::function<void()>&& function, int delay_ms);

    // Names the filter and registers it for find(); the filter must be owned
    // by a shared pointer.
    void set_name(const std::string& name);
    static Ptr find(const std::string& name);

    const FilterSlot& filter_slot() const { return slot_; }

protected:
    // Stops the worker (idempotent). A module whose handlers must not run
    // while its own destructor runs calls it there first; ~Filter calls it
    // anyway.
    void stop_worker();

private:
    void runner();
    void wait_for_room(std::unique_lock<std::mutex>& lock);
    void release_batch_owner(Ptr owner);

    OutputSignal output_;
    FilterSlot slot_;
    std::vector<MessagePtr> input_;
    std::vector<MessagePtr> work_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::unique_ptr<boost::thread> worker_;
    bool running_ = true;
};

namespace details {
// How long a producer waits for room before the process gives up; tests
// shorten it.
void set_queue_wait_limit(std::chrono::seconds limit);
std::chrono::seconds queue_wait_limit();
}  // namespace details

}  // namespace zq::vornik::lumora
