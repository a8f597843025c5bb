/*
 * Checks ThreadRunner and ThreadMuxer by posting numbered messages and looking at what the next
 * node received. Three of the runner tests first post a gate message, which holds the runner
 * thread inside Probe::post, so that what follows piles up in the queue in a known way until the
 * test opens the gate. Latches and polling loops mark each stage, and a Probe or Recorder keeps
 * the messages for the final checks.
 */
#include "filter/thread_runner.h"

#include <unistd.h>

#include <latch>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "filter/testing/recorder.h"
#include "filter/thread_muxer.h"
#include "messages/message.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::Recorder;

struct Numbered : Message<Numbered, MessageBase> {
    explicit Numbered(int n) : n(n) {}
    int n;
};
MessagePtr numbered(int n) { return new Numbered(n); }
// Null or a message of another type gives -100, which equals neither kGate (-1) nor a posted
// number (0 and up).
int number_of(const MessagePtr& m) {
    auto* numbered = dynamic_cast<const Numbered*>(m.get());
    return numbered ? numbered->n : -100;
}

// A next node that notes the thread each post comes from, and can hold the
// posting thread until the test lets it go.
class Probe : public FilterBase {
public:
    // Keeps no link to the next node, since a probe is the end of its chain.
    Ptr connect(const Ptr& next) override { return next; }
    OutputSignal& output_signal() override { return signal_; }
    void post(const MessagePtr& message) override {
        // The thread is held before it takes mutex_, so the lock stays free meanwhile. Post one
        // gate message per probe at most: a second would count entered down below zero, which
        // std::latch does not allow.
        if (number_of(message) == kGate) {
            entered.count_down();
            gate.wait();
        }
        std::lock_guard lock(mutex_);
        threads.push_back(std::this_thread::get_id());
        seen.push_back(message);
        if (seen.size() == expected) done.count_down();
    }
    static constexpr int kGate = -1;
    std::latch entered{1};
    std::latch gate{1};
    std::latch done{1};
    // Size of seen at which done is released; set it before the first post. At 0 it never matches,
    // because the check comes after a push.
    std::size_t expected = 0;
    std::mutex mutex_;
    std::vector<std::thread::id> threads;
    std::vector<MessagePtr> seen;

private:
    OutputSignal signal_;
};

TEST(ThreadRunner, SendsFromItsOwnThreadInOrderPastACapacityOfOne) {
    auto runner = boost::make_shared<ThreadRunner>(1);
    auto probe = boost::make_shared<Probe>();
    // The gate and 200 numbers.
    probe->expected = 201;
    runner->connect(probe);
    runner->post(numbered(Probe::kGate));
    probe->entered.wait();  // the runner thread is held inside the next node
    // While the gate is shut, number 0 fits in the queue, but number 1 finds it at capacity and
    // holds the worker in push. The posts themselves must still return, or the gate would never
    // open.
    for (int n = 0; n < 200; ++n) runner->post(numbered(n));
    probe->gate.count_down();
    probe->done.wait();
    // done is released after the 201st push, so seen and threads can be read here without the
    // lock.
    ASSERT_EQ(probe->seen.size(), 201u);
    // seen[0] is the gate, so number n sits at n + 1.
    for (int n = 0; n < 200; ++n) ASSERT_EQ(number_of(probe->seen[n + 1]), n);
    for (const auto& id : probe->threads) {
        EXPECT_EQ(id, probe->threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_GE(runner->high_water_mark(), 1u);
}

TEST(ThreadRunner, StopAllEndsTheRunnerAfterEverythingBeforeIt) {
    auto runner = boost::make_shared<ThreadRunner>(64);
    auto sink = boost::make_shared<Recorder>();
    // The stop arrives through a handler of its own, so it is recorded here to become the eleventh
    // message that wait_for expects.
    struct StopRecorder : Recorder {
        void handler(const command::StopAll* message) override {
            default_handler(message);
            Filter::handler(message);
        }
    };
    auto stops = boost::make_shared<StopRecorder>();
    runner->connect(stops);
    for (int n = 0; n < 10; ++n) runner->post(numbered(n));
    send_stop_all(runner);
    const auto seen = stops->wait_for(11);
    ASSERT_EQ(seen.size(), 11u);
    for (int n = 0; n < 10; ++n) EXPECT_EQ(number_of(seen[n]), n);
    // Compares pointers: the shared instance itself has to arrive, not another StopAll.
    EXPECT_EQ(seen[10], command::shared_stop_all());

    // Messages after the stop are dropped; a command for another filter
    // still passes on the worker.
    while (!runner->exited()) std::this_thread::yield();
    runner->post(numbered(99));
    // The target is sink and not the runner, so the runner has to pass the command on instead of
    // running it.
    const MessagePtr command(new command::FilterCommand(sink, [] {}));
    struct CommandRecorder : Recorder {
        void handler(const command::FilterCommand* message) override { default_handler(message); }
    };
    auto commands = boost::make_shared<CommandRecorder>();
    // The runner thread has ended, so the command can reach this recorder only if the worker sends
    // it on without the queue.
    runner->connect(commands);
    runner->post(command);
    EXPECT_EQ(commands->wait_for(1)[0], command);
    // The 99 was posted before the command, so it has been through push by now and must have left
    // nothing behind.
    EXPECT_EQ(runner->queue_size(), 0u);
}

TEST(ThreadRunner, DestroyingWithQueuedMessagesReleasesThem) {
    auto probe = boost::make_shared<Probe>();
    const MessagePtr kept = numbered(5);
    {
        auto runner = boost::make_shared<ThreadRunner>(64);
        runner->connect(probe);
        runner->post(numbered(Probe::kGate));
        probe->entered.wait();
        runner->post(kept);
        while (runner->queue_size() == 0) std::this_thread::yield();
        // The gate must open before the scope ends: the destructor joins the runner thread, which
        // is still held in Probe::post.
        probe->gate.count_down();
    }
    // Either sent before the stop marker or released unsent: no one else
    // holds it once the runner is gone.
    std::lock_guard lock(probe->mutex_);
    // seen holds the gate and, if it was sent, kept. Two entries mean 1 + 1 = 2 references, one
    // here and one in seen; a single entry means 1.
    EXPECT_EQ(kept->ref_count(), 1 + static_cast<int>(probe->seen.size() - 1));
}

TEST(ThreadRunner, LogsQueueSizesAndItsLife) {
    utility::testing::TempDir dir;
    const std::string log = dir.file("runner.log");
    utility::logger::disable_time();
    utility::logger::reopen(log.c_str());
    utility::logger::set_level("luthread", utility::logger::DEBUG);
    auto probe = boost::make_shared<Probe>();
    probe->expected = 252;  // the gate, 250 numbers and the stop
    {
        // The capacity is above the 252 entries queued behind the gate, so no push waits for room.
        auto runner = boost::make_shared<ThreadRunner>(1000);
        runner->set_name("th");
        runner->connect(probe);
        runner->post(numbered(Probe::kGate));
        probe->entered.wait();
        // Number n finds n messages queued, so 0, 100 and 200 each log a size. The stop then finds
        // 250 and its marker 251, which log none.
        for (int n = 0; n < 250; ++n) runner->post(numbered(n));
        while (runner->queue_size() < 250) std::this_thread::yield();
        send_stop_all(runner);
        while (runner->queue_size() < 252) std::this_thread::yield();  // the stop and its marker
        probe->gate.count_down();
        probe->done.wait();
        while (!runner->exited()) std::this_thread::yield();
    }
    utility::logger::flush();
    std::vector<std::string> sizes, life;
    int pushes = 0;
    for (const auto& line : utility::testing::read_lines(log)) {
        if (line.find("[luthread] [DEBUG] {th} th: queue size ") != std::string::npos)
            sizes.push_back(line.substr(line.rfind(' ') + 1));
        if (line.find("th: pushing message: zq::vornik::lumora::MessageBase rc=") != std::string::npos) ++pushes;
        // The runner thread may say "created" before the filter has its name.
        if (line.find("[luthread] [VERBOSE] thread[") != std::string::npos &&
            line.ends_with("] created"))
            life.push_back("created");
        for (const char* text : {"[VERBOSE] thread[th] break loop", "[INFO] th: exited"})
            if (line.find(text) != std::string::npos) life.push_back(text);
    }
    // The gate found the queue empty, and so did the first number after the
    // runner thread took the gate.
    EXPECT_EQ(sizes, (std::vector<std::string>{"0", "0", "100", "200"}));
    // The gate, 250 numbers and the stop; push does not log the null marker.
    EXPECT_EQ(pushes, 252);
    EXPECT_EQ(life, (std::vector<std::string>{"created",
                                              "[VERBOSE] thread[th] break loop", "[INFO] th: exited"}));
    // The time setting belongs to the whole logger, so it is turned back on for later tests.
    utility::logger::enable_time();
}

TEST(ThreadRunnerDeathTest, ExceptionOnTheRunnerThreadEndsTheProcess) {
    // This style runs the test binary again for the child instead of only forking, which suits a
    // statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class Throwing : public Probe {
    public:
        void post(const MessagePtr&) override { throw std::runtime_error("next node failed"); }
    };
    // The exception leaves send inside run, which logs it and calls fatal_exit, hence code 1. The
    // pause loop keeps the statement from returning, so the child ends only by that path.
    EXPECT_EXIT(
        {
            auto runner = boost::make_shared<ThreadRunner>(8);
            runner->set_name("th");
            runner->connect(boost::make_shared<Throwing>());
            runner->post(numbered(1));
            for (;;) pause();
        },
        ::testing::ExitedWithCode(1),
        "\\[luthread\\] \\[ERROR\\] thread\\[th\\] Exception: next node failed");
}

// All posts come from one thread, so this covers order and not contention.
TEST(ThreadMuxer, PassesEverythingOnInOrder) {
    auto muxer = boost::make_shared<ThreadMuxer>();
    auto sink = boost::make_shared<Recorder>();
    muxer->connect(sink);
    for (int n = 0; n < 50; ++n) muxer->post(numbered(n));
    const auto seen = sink->wait_for(50);
    for (int n = 0; n < 50; ++n) EXPECT_EQ(number_of(seen[n]), n);
}

}  // namespace
}  // namespace zq::vornik::lumora
