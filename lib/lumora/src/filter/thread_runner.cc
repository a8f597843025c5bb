/*
 * Carries messages from the filter's worker to a thread of its own through two vectors. The
 * handlers call push, which appends to input_ under mutex_; run swaps input_ with work_ under the
 * same mutex and sends that batch with the lock released. A null pointer in the queue is the stop
 * marker, queued behind a StopAll or by the destructor. While the loop runs, only the runner
 * thread touches the contents of work_.
 */
#include "filter/thread_runner.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>

#include "utility/logger.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("luthread");

// Both waits also poll, so a lost notification costs one poll at most.
constexpr auto kPoll = std::chrono::milliseconds(100);

// The name is read at each print, so one set after the thread starts still appears in later lines.
class RunnerScope : public utility::logger::Scope {
public:
    explicit RunnerScope(const FilterBase* filter) : filter_(filter) {}
    void print(std::ostream& out) const override { out << "thread[" << filter_->name() << ']'; }

private:
    const FilterBase* filter_;
};

[[noreturn]] void fatal_exit() {
    // _exit runs no destructors or atexit handlers, so the log is flushed by hand first.
    utility::logger::flush();
    ::sleep(1);
    _exit(1);
}

}  // namespace

// The thread starts in the body, once all members exist. Starting it in the initializer list would
// let run use exited_, which is declared after runner_, before it is built.
ThreadRunner::ThreadRunner(std::uint32_t capacity) : capacity_(capacity) {
    runner_ = std::make_unique<boost::thread>([this] { run(); });
}

ThreadRunner::~ThreadRunner() {
    // The worker feeds the runner's queue: it stops first, so nothing is
    // queued while the runner thread and its queue go away.
    stop_worker();
    if (runner_) {
        {
            std::lock_guard lock(mutex_);
            // Queued directly, since push could wait for room here.
            input_.push_back(nullptr);
            not_empty_.notify_one();
        }
        try {
            if (runner_->get_id() == boost::this_thread::get_id())
                runner_->detach();
            else
                runner_->join();
        } catch (...) {
        }
        runner_.reset();
    }
    input_.clear();
    work_.clear();
}

void ThreadRunner::default_handler(const MessageBase* message) { push(MessagePtr(message)); }

void ThreadRunner::handler(const command::StopAll* message) {
    push(MessagePtr(message));
    push(nullptr);
}

std::size_t ThreadRunner::queue_size() {
    std::lock_guard lock(mutex_);
    return input_.size();
}

std::uint32_t ThreadRunner::high_water_mark() {
    std::lock_guard lock(mutex_);
    return high_water_;
}

void ThreadRunner::push(const MessagePtr& message) {
    // Once the loop has ended nobody drains the queue, so later messages are dropped.
    if (exited_) return;
    if (message && log_group.enabled(utility::logger::DEBUG)) {
        // queue_size locks mutex_ itself, so it has to be called before the lock below is taken.
        const std::size_t queued = queue_size();
        ULOG_DEBUG(log_group) << name() << ": pushing message: " << *message
                              << " rc=" << message->ref_count() << " qsize=" << queued;
    }
    std::size_t found = 0;
    {
        std::unique_lock lock(mutex_);
        found = input_.size();
        // Only a producer that finds a new largest queue waits, so the bound
        // grows by one each time the queue reaches a new high at capacity.
        if (found > high_water_) {
            // With capacity 1, a push that finds 0 messages goes straight in. The first to find 1
            // raises the mark to 1 and waits for an empty queue; a later one finding 1 appends at
            // once, and the first to find 2 waits again.
            high_water_ = static_cast<std::uint32_t>(found);
            while (input_.size() >= capacity_) not_full_.wait_for(lock, kPoll);
        }
        input_.push_back(message);
        not_empty_.notify_one();
    }
    // The size is the one before this message, so a push onto an empty queue logs 0.
    if (found % 100 == 0) ULOG_DEBUG(log_group) << name() << ": queue size " << found;
}

void ThreadRunner::run() {
    try {
        {
            RunnerScope scope(this);
            ULOG_VERBOSE(log_group) << "created";
            try {
                for (;;) {
                    {
                        std::unique_lock lock(mutex_);
                        while (input_.empty()) not_empty_.wait_for(lock, kPoll);
                        // work_ was cleared in the round before, so the swap leaves input_ empty
                        // and lets both vectors reuse their storage.
                        std::swap(input_, work_);
                        not_full_.notify_one();
                    }
                    bool stop = false;
                    for (const MessagePtr& message : work_) {
                        if (!message) {
                            stop = true;
                            break;
                        }
                        send(message);
                    }
                    const std::size_t batch = work_.size();
                    // Releases the batch before the next wait. Messages behind a stop marker are
                    // released here unsent.
                    work_.clear();
                    if (stop) break;
                    ULOG_DEBUG(log_group) << "running, " << batch;
                }
            } catch (const std::exception& error) {
                ULOG_ERROR(log_group) << "Exception: " << error.what();
                fatal_exit();
            } catch (...) {
                ULOG_ERROR(log_group) << "unknown exception";
                fatal_exit();
            }
            ULOG_VERBOSE(log_group) << "break loop";
        }
        exited_ = true;
        ULOG_INFO(log_group) << name() << ": exited";
    } catch (...) {
        ULOG_ERROR(log_group) << "!@#$";
        std::cerr << "!@#$" << std::endl;
        fatal_exit();
    }
}

}  // namespace zq::vornik::lumora
