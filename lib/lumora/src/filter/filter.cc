#include "filter/filter.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>
#include <typeinfo>
#include <unordered_map>

#include <boost/weak_ptr.hpp>

#include "utility/logger.h"

#include "utility/reactor.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("filter");

std::atomic<std::int64_t> wait_limit_seconds{30};

// Set on a worker thread whose filter was destroyed on that very thread:
// the worker must then leave without touching the filter again.
thread_local bool filter_destroyed_on_this_worker = false;

class WorkerScope : public utility::logger::Scope {
public:
    explicit WorkerScope(const FilterBase* filter) : filter_(filter) {}
    void print(std::ostream& out) const override { out << '{' << filter_->name() << '}'; }

private:
    const FilterBase* filter_;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, boost::weak_ptr<FilterBase>> filters;
};

// Never destroyed: filters may be looked up during static destruction.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}


// Filters whose last release was deferred to a thread of their own. The
// process waits for them at exit, before the objects they may still use
// (logger groups, FFmpeg state) are destroyed.
struct Reaper {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
};

Reaper& reaper() {
    static Reaper* const instance = new Reaper;
    return *instance;
}

void wait_for_deferred_destructions() {
    Reaper& deferred = reaper();
    std::unique_lock lock(deferred.mutex);
    deferred.done.wait_for(lock, std::chrono::seconds(5), [&] { return deferred.pending == 0; });
}

void defer_destruction(FilterBase::Ptr doomed) {
    // Registered at run time, after the statics it protects were made, so it
    // runs before their destructors.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(wait_for_deferred_destructions); });
    Reaper& deferred = reaper();
    {
        std::lock_guard lock(deferred.mutex);
        ++deferred.pending;
    }
    std::thread([doomed = std::move(doomed)]() mutable {
        doomed.reset();
        Reaper& deferred = reaper();
        std::lock_guard lock(deferred.mutex);
        --deferred.pending;
        deferred.done.notify_all();
    }).detach();
}

[[noreturn]] void fatal_exit(unsigned seconds) {
    utility::logger::flush();
    ::sleep(seconds);
    _exit(1);
}

}  // namespace

namespace details {
void set_queue_wait_limit(std::chrono::seconds limit) { wait_limit_seconds = limit.count(); }
std::chrono::seconds queue_wait_limit() { return std::chrono::seconds(wait_limit_seconds.load()); }
}  // namespace details

Filter::Filter() {
    take_filter_slot(slot_);
    try {
        worker_ = std::make_unique<boost::thread>([this] { runner(); });
    } catch (...) {
        release_filter_slot(slot_);
        throw;
    }
}

Filter::~Filter() {
    stop_worker();
    input_.clear();
    work_.clear();
    release_filter_slot(slot_);
}

void Filter::stop_worker() {
    if (!worker_) return;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        input_.push_back(nullptr);
        not_empty_.notify_one();
        not_full_.notify_all();
    }
    try {
        if (worker_->get_id() == boost::this_thread::get_id()) {
            filter_destroyed_on_this_worker = true;
            worker_->detach();
        } else {
            // The last owner may be a Boost thread that was asked to stop
            // (a thread pool shutting down at exit); its join would throw
            // and leave the worker waiting on members about to be destroyed.
            boost::this_thread::disable_interruption no_interruption;
            worker_->join();
        }
    } catch (...) {
    }
    worker_.reset();
}

FilterBase::Ptr Filter::connect(const Ptr& next) {
    output_.connect([next](const MessageBase* message) { next->post(MessagePtr(message)); });
    return next;
}

void Filter::post(const MessagePtr& message) {
    if (message->exchange_mark(slot_.slot, slot_.stamp) == slot_.stamp) return;
    std::size_t queued_before = 0;
    {
        std::unique_lock lock(mutex_);
        if (!running_) return;
        if (input_.size() >= kQueueLimit) wait_for_room(lock);
        queued_before = input_.size();
        input_.push_back(message);
        not_empty_.notify_one();
    }
    if (queued_before + 1 >= kQueueLimit) {
        ULOG_WARNING(log_group) << "Notice: queue in module " << name() << " is full";
    }
}

void Filter::wait_for_room(std::unique_lock<std::mutex>& lock) {
    const auto limit = details::queue_wait_limit();
    const auto deadline = std::chrono::system_clock::now() + limit;
    for (;;) {
        // The remaining wall-clock time, measured on the monotonic clock, so
        // that a clock step neither ends nor stretches one wait.
        const auto remaining = deadline - std::chrono::system_clock::now();
        if (not_full_.wait_until(lock, std::chrono::steady_clock::now() + remaining) ==
            std::cv_status::no_timeout)
            return;
        if (input_.size() < kQueueLimit || !running_) return;
        if (std::chrono::system_clock::now() >= deadline) {
            ULOG_ERROR(log_group) << name() << ": threading is locked more than to "
                                  << limit.count() << " sec, abort...";
            fatal_exit(2);
        }
    }
}

void Filter::runner() {
    WorkerScope scope(this);
    try {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                while (input_.empty()) not_empty_.wait(lock);
                std::swap(input_, work_);
                not_full_.notify_all();
            }
            // A command aimed at this filter owns it; should that be the
            // last owner, releasing the batch would destroy the filter under
            // our feet. Owning it until the batch is released avoids that.
            Ptr owner;
            bool stop = false;
            for (const MessagePtr& message : work_) {
                if (!message) {
                    stop = true;
                    break;
                }
                if (!owner && typeid(*message) == typeid(command::FilterCommand)) {
                    const auto& command = static_cast<const command::FilterCommand&>(*message);
                    if (command.target.get() == static_cast<FilterBase*>(this)) owner = command.target;
                }
                message->dispatch(this);
            }
            work_.clear();
            if (stop) return;
            release_batch_owner(std::move(owner));
            if (filter_destroyed_on_this_worker) return;
        }
    } catch (const std::exception& error) {
        ULOG_ERROR(log_group) << "processing message in " << name() << ": " << error.what();
    } catch (...) {
        ULOG_ERROR(log_group) << "processing message in " << name() << ": unknown exception";
    }
    fatal_exit(2);
}

// The worker must not destroy its own filter: when it holds the last
// reference, another thread drops it (and joins this worker).
void Filter::release_batch_owner(Ptr owner) {
    if (owner && owner.use_count() == 1) {
        defer_destruction(std::move(owner));
        return;
    }
    // Should another thread drop its reference right now, this reset may
    // still be the last one; stop_worker() then detaches the worker and the
    // flag makes it leave.
    owner.reset();
}

void Filter::handler(const command::StopAll* message) { send(MessagePtr(message)); }

void Filter::handler(const command::FilterCommand* message) {
    if (message->target.get() == static_cast<FilterBase*>(this)) {
        message->action();
        return;
    }
    send(MessagePtr(message));
}

void Filter::schedule(boost::function<void()>&& function, int delay_ms) {
    boost::weak_ptr<FilterBase> weak = shared_from_this();
    utility::Reactor::instance()->set_timer(
        [weak, function = std::move(function)]() {
            if (Ptr filter = weak.lock())
                filter->post(MessagePtr(new command::FilterCommand(filter, function)));
        },
        delay_ms);
}

void Filter::set_name(const std::string& name) {
    name_ = name;
    Registry& names = registry();
    std::lock_guard lock(names.mutex);
    names.filters[name] = shared_from_this();
}

FilterBase::Ptr Filter::find(const std::string& name) {
    Registry& names = registry();
    std::lock_guard lock(names.mutex);
    const auto found = names.filters.find(name);
    return found == names.filters.end() ? Ptr() : found->second.lock();
}

}  // namespace zq::vornik::lumora
