/*
 * Exercises the threaded node through small graphs of recording and forwarding filters: order,
 * duplicate delivery, back-pressure, commands, names and destruction. Tests post from their own
 * threads while handlers run on each filter's worker, so results are read only after wait_for() or
 * a latch shows that the worker got there. To show that a message was not delivered twice, several
 * tests post a different one after it and check what arrives in its place. Cases that end the
 * process run in a child of the test program.
 */
#include "filter/filter.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "filter/filter_log_scope.h"
#include "filter/testing/recorder.h"
#include "messages/message.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::PassThrough;
using testing::Recorder;

struct Numbered : Message<Numbered, MessageBase> {
    explicit Numbered(int n) : n(n) {}
    int n;
};

MessagePtr numbered(int n) { return new Numbered(n); }
// The cast is unchecked: call it only for messages known to be Numbered.
int number_of(const MessagePtr& m) { return static_cast<const Numbered&>(*m).n; }

TEST(Filter, ChainKeepsOrderAndPassesEveryMessageOn) {
    auto first = boost::make_shared<PassThrough>();
    auto middle = boost::make_shared<PassThrough>();
    auto last = boost::make_shared<Recorder>();
    first->connect(middle)->connect(last);
    // 500 is half of the queue limit, so the posting loop never has to wait for room here.
    for (int n = 0; n < 500; ++n) first->post(numbered(n));
    const auto seen = last->wait_for(500);
    ASSERT_EQ(seen.size(), 500u);
    for (int n = 0; n < 500; ++n) ASSERT_EQ(number_of(seen[n]), n);
}

TEST(Filter, NextNodesAreServedInConnectionOrder) {
    struct Appender : Filter {
        Appender(std::vector<int>& order, int id) : order(order), id(id) {}
        // Overriding post() records the call on the thread of the node that sends, before any
        // queue is involved, so the list shows the order in which the source serves its
        // connections.
        void post(const MessagePtr&) override { order.push_back(id); }
        std::vector<int>& order;
        int id;
    };
    std::vector<int> order;
    auto source = boost::make_shared<PassThrough>();
    auto sink = boost::make_shared<Recorder>();
    // The test keeps no pointer to these filters; the connections have to keep them alive.
    for (int id = 0; id < 3; ++id) source->connect(boost::make_shared<Appender>(order, id));
    // Connected last, so by the time the sink has the message the three appenders have already
    // been called and the list can be read.
    source->connect(sink);
    source->post(numbered(1));
    sink->wait_for(1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// a -> c and b -> c: a message posted to both a and b reaches c twice.
TEST(Filter, MessageArrivingOverTwoPathsIsHandledOnce) {
    auto a = boost::make_shared<PassThrough>();
    auto b = boost::make_shared<PassThrough>();
    auto c = boost::make_shared<Recorder>();
    a->connect(c);
    b->connect(c);
    const MessagePtr shared = numbered(1);
    a->post(shared);
    b->post(shared);
    a->post(shared);  // a had it already
    const MessagePtr marker = numbered(2);
    // The marker goes through both a and b: it is queued at c behind anything
    // a or b forwarded before it.
    a->post(marker);
    b->post(marker);
    const auto seen = c->wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], shared);
    EXPECT_EQ(seen[1], marker);
    // The mark in the message at c's slot number now holds c's stamp; this is how a second arrival
    // of the same object is recognised.
    EXPECT_EQ(shared->mark(c->filter_slot().slot), c->filter_slot().stamp);
}

TEST(Filter, SameMessageGoesToEveryFilterOnceAndNewObjectsAgain) {
    auto x = boost::make_shared<Recorder>();
    auto y = boost::make_shared<Recorder>();
    const MessagePtr m = numbered(7);
    for (int i = 0; i < 3; ++i) {
        x->post(m);
        y->post(m);
    }
    // Equal content but a new object: marks live in the message object, so this one is delivered
    // although another 7 was seen before.
    x->post(numbered(7));
    EXPECT_EQ(x->wait_for(2).size(), 2u);
    // Had m been queued at y more than once, the second entry would be m again and not this 8.
    y->post(numbered(8));
    const auto at_y = y->wait_for(2);
    ASSERT_EQ(at_y.size(), 2u);
    EXPECT_EQ(at_y[0], m);
    EXPECT_EQ(number_of(at_y[1]), 8);
}

// Producers race to post the same objects; each object is queued once.
TEST(Filter, DeliveryMarksFromSeveralProducers) {
    // Twice the queue limit, so the producers may also run into a full queue while they race.
    constexpr int kMessages = 2000;
    constexpr int kProducers = 4;
    auto sink = boost::make_shared<Recorder>();
    std::vector<MessagePtr> messages;
    for (int n = 0; n < kMessages; ++n) messages.push_back(numbered(n));
    std::latch start(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            // Releases the four threads together, so that their posts of the same objects overlap.
            start.arrive_and_wait();
            for (const auto& m : messages) sink->post(m);
        });
    for (auto& producer : producers) producer.join();
    // Posted after the producers are joined, so it is queued behind everything they delivered. A
    // duplicate would push it out of the last of the 2001 places.
    const MessagePtr end = numbered(-1);
    sink->post(end);
    const auto seen = sink->wait_for(kMessages + 1);
    ASSERT_EQ(seen.size(), std::size_t{kMessages} + 1);
    std::vector<int> count(kMessages, 0);
    // Stops before the last entry, whose number -1 must not be used as an index.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) ++count[number_of(seen[i])];
    for (int n = 0; n < kMessages; ++n) ASSERT_EQ(count[n], 1) << n;
    EXPECT_EQ(seen.back(), end);
}

// A filter whose handler blocks until the test opens the gate.
class Gated : public Recorder {
public:
    void default_handler(const MessageBase* message) override {
        // A new MessagePtr can be made from the raw pointer because the reference count lives in
        // the message. Each message that reaches this handler must be Numbered, as number_of()
        // does not check.
        if (number_of(MessagePtr(message)) == kGate) {
            // The latch starts at 1 and must not be counted below zero, so an instance can handle
            // one gate message at most.
            entered.count_down();
            gate.wait();
        }
        // The gate message is recorded only once the gate is open, and still ahead of whatever was
        // queued behind it.
        Recorder::default_handler(message);
    }
    static constexpr int kGate = -1;
    std::latch entered{1};
    std::latch gate{1};
};

class FilterLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the time, a log line has fixed text that the tests can search for.
        utility::logger::disable_time();
        utility::logger::reopen(log_path.c_str());
    }
    void TearDown() override { utility::logger::enable_time(); }
    int count_lines(const std::string& text) {
        // Brings buffered records into the file before it is read back.
        utility::logger::flush();
        int n = 0;
        for (const auto& line : utility::testing::read_lines(log_path))
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    utility::testing::TempDir dir;
    // Built from `dir`, so it has to be declared after it.
    std::string log_path = dir.file("filter.log");
};

TEST_F(FilterLogTest, FullQueueNoticeAndBackPressure) {
    auto filter = boost::make_shared<Gated>();
    filter->set_name("gated");
    filter->post(numbered(Gated::kGate));
    filter->entered.wait();  // the worker holds the gate message; the queue is empty
    for (int n = 0; n < 999; ++n) filter->post(numbered(n));
    EXPECT_EQ(count_lines("Notice: queue in module gated is full"), 0);  // the 999th found 998
    filter->post(numbered(999));                                          // finds 999
    EXPECT_EQ(count_lines("[filter] [WARNING] Notice: queue in module gated is full"), 1);

    // Finds 1000 queued: waits for the worker's next swap (the death test
    // below shows the wait).
    std::thread producer([&] { filter->post(numbered(1000)); });
    // Must come before the join: the producer may be waiting for room that only the worker can
    // make, and the worker is held at the gate.
    filter->gate.count_down();
    producer.join();
    // The gate message plus 0 to 1000 makes 1002. The gate message is the first entry, which is
    // why number n is found at n + 1.
    const auto seen = filter->wait_for(1002);
    ASSERT_EQ(seen.size(), 1002u);
    for (int n = 0; n <= 1000; ++n) ASSERT_EQ(number_of(seen[n + 1]), n);
}

TEST_F(FilterLogTest, WorkerAndFilterScopesNameTheFilter) {
    static utility::logger::Group test_group("filter_scope_test");
    struct Logging : Recorder {
        void default_handler(const MessageBase* message) override {
            ULOG_WARNING(test_group) << "handling";
            Recorder::default_handler(message);
        }
    };
    auto filter = boost::make_shared<Logging>();
    filter->set_name("dec1");
    filter->post(numbered(1));
    // The handler logs before it records, so once the message is recorded its log line has been
    // issued.
    filter->wait_for(1);
    {
        FilterLogScope scope(filter.get());
        ULOG_WARNING(test_group) << "outside";
    }
    // Curly braces come from the worker's own scope, square brackets from FilterLogScope, so the
    // two lines show which of them named the filter.
    EXPECT_EQ(count_lines("[filter_scope_test] [WARNING] {dec1} handling"), 1);
    EXPECT_EQ(count_lines("[filter_scope_test] [WARNING] [dec1] outside"), 1);
}

TEST(FilterDeathTest, ProducerWaitingTooLongEndsTheProcess) {
    // This style starts the test program afresh for the child instead of continuing from a bare
    // fork, which matters in a process that has run worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The worker holds the gate message, so posts 0 to 999 fill the queue to 1000 and the post of
    // 1000 waits. Nobody opens the gate, and after the shortened limit of one second the process
    // ends with code 1. The limit is set inside the statement, so it changes the child and not the
    // other tests.
    EXPECT_EXIT(
        {
            details::set_queue_wait_limit(std::chrono::seconds(1));
            utility::logger::disable_time();
            auto filter = boost::make_shared<Gated>();
            filter->set_name("stuck");
            filter->post(numbered(Gated::kGate));
            filter->entered.wait();
            for (int n = 0; n <= 1000; ++n) filter->post(numbered(n));
        },
        ::testing::ExitedWithCode(1),
        "\\[filter\\] \\[ERROR\\] stuck: threading is locked more than to 1 sec, abort\\.\\.\\.");
}

struct Boom : Message<Boom, MessageBase> {};

class Throwing : public Filter, public Handler<Boom> {
public:
    // Declaring this overload hides the inherited ones for commands and stops; the
    // using-declaration below makes them visible again.
    void handler(const Boom*) override { throw std::runtime_error("bad input"); }
    using Filter::handler;
};

TEST(FilterDeathTest, HandlerExceptionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception is thrown on the worker, so the child's main thread has to stay around until
    // the worker ends the process; returning early would count as a failed death test. The pattern
    // also checks that the log record carries the worker's scope and the filter's name.
    EXPECT_EXIT(
        {
            auto filter = boost::make_shared<Throwing>();
            filter->set_name("thrower");
            filter->post(new Boom);
            for (;;) pause();
        },
        ::testing::ExitedWithCode(1),
        "\\{thrower\\} processing message in thrower: bad input");
}

TEST(FilterDeathTest, CommandWithEmptyFunctionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The command targets the filter itself, so it is run rather than passed on. Calling an empty
    // boost::function throws, and that exception ends the process just as one from a module's
    // handler does.
    EXPECT_EXIT(
        {
            auto filter = boost::make_shared<Recorder>();
            filter->set_name("empty");
            filter->post(new command::FilterCommand(filter, {}));
            for (;;) pause();
        },
        ::testing::ExitedWithCode(1), "processing message in empty: call to empty boost::function");
}

// Also records the commands and stops that pass through it.
class CommandRecorder : public Recorder {
public:
    void handler(const command::FilterCommand* message) override {
        // Records first, then lets the base class do the real work of running the command or
        // passing the message on.
        default_handler(message);
        Filter::handler(message);
    }
    void handler(const command::StopAll* message) override {
        default_handler(message);
        Filter::handler(message);
    }
};

TEST(Filter, CommandRunsAtItsTargetOnlyAndOnItsWorker) {
    auto first = boost::make_shared<PassThrough>();
    auto target = boost::make_shared<PassThrough>();
    auto sink = boost::make_shared<CommandRecorder>();
    first->connect(target)->connect(sink);
    std::thread::id ran_on;
    std::latch ran(1);
    // `first` is not the target and passes it on; `target` runs it and does not pass it on, so it
    // must not show up at the sink.
    const MessagePtr command(new command::FilterCommand(target, [&] {
        ran_on = std::this_thread::get_id();
        ran.count_down();
    }));
    // Its target is a filter outside this chain, so no node here runs it and it travels to the
    // end.
    const MessagePtr other(new command::FilterCommand(boost::make_shared<Recorder>(), [] {}));
    first->post(command);
    first->post(other);
    first->post(numbered(1));
    // The function writes to locals by reference, so the test must not go on before it has run.
    ran.wait();
    const auto seen = sink->wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], other);  // passed through unchanged, the executed one stopped
    EXPECT_EQ(number_of(seen[1]), 1);
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(Filter, StopAllPassesOnOnceAndSharedInstancesOncePerFilter) {
    auto first = boost::make_shared<PassThrough>();
    auto sink = boost::make_shared<CommandRecorder>();
    first->connect(sink);
    send_start_all(first);
    // The same process-wide object again: `first` finds its own mark in it and drops it, so one
    // start reaches the sink.
    send_start_all(first);
    send_stop_all(first);
    // A separate StopAll object carries no marks, so it goes through even though the shared one
    // already has. That makes three messages at the sink.
    const MessagePtr own_stop(new command::StopAll);
    first->post(own_stop);
    const auto seen = sink->wait_for(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], command::shared_start_all());
    EXPECT_EQ(seen[1], command::shared_stop_all());
    EXPECT_EQ(seen[2], own_stop);
}

TEST(Filter, FindReturnsLastRegisteredLiveFilter) {
    auto one = boost::make_shared<Recorder>();
    auto two = boost::make_shared<Recorder>();
    one->set_name("find-me");
    EXPECT_EQ(Filter::find("find-me"), one);
    two->set_name("find-me");
    EXPECT_EQ(Filter::find("find-me"), two);
    EXPECT_EQ(two->name(), "find-me");
    // The name belonged to the later filter. Once that one is gone, find() returns null and does
    // not fall back to `one`, although `one` is still alive.
    two.reset();
    EXPECT_EQ(Filter::find("find-me"), nullptr);
    EXPECT_EQ(Filter::find("never-registered"), nullptr);

    Recorder unowned;
    EXPECT_THROW(unowned.set_name("x"), boost::bad_weak_ptr);
    // The name is assigned before the shared pointer is asked for, so it stays set although the
    // call threw.
    EXPECT_EQ(unowned.name(), "x");
}

TEST(Filter, PipePostsIntoFirstAndConnectsAfterLast) {
    auto a = boost::make_shared<PassThrough>();
    auto b = boost::make_shared<PassThrough>();
    auto c = boost::make_shared<PassThrough>();
    auto sink = boost::make_shared<Recorder>();
    // The outer pipe connects the inner one to c, which the inner pipe forwards to b, giving a, b,
    // c in a row. A post passes through both pipes to a.
    const auto pipe = make_pipe(make_pipe(a, b), c);
    EXPECT_EQ(pipe->connect(sink), sink);
    EXPECT_TRUE(pipe->name().empty());
    pipe->post(numbered(5));
    const auto seen = sink->wait_for(1);
    EXPECT_EQ(number_of(seen[0]), 5);
    // Same address, not just equal behaviour: an observer of the pipe listens directly to c's
    // signal.
    EXPECT_EQ(&pipe->output_signal(), &c->output_signal());
}

// The last reference to a filter is a command queued at the filter itself,
// so the worker drops it; the filter must die elsewhere, after its worker.
// Holds its worker inside a handler until the test opens the gate.
class GatedFilter : public Filter {
public:
    // Can be entered once per instance, since `entered` starts at 1.
    void default_handler(const MessageBase*) override {
        entered.count_down();
        gate.wait();
    }
    std::latch entered{1};
    std::latch gate{1};
};

TEST(Filter, LastReleaseOnAnInterruptedThreadStillWaitsForTheWorker) {
    // A pool thread told to stop (as a thread pool is at exit) may drop the
    // last owner of a filter; the destruction must still wait for the
    // worker, whose handler is busy, instead of freeing what it uses.
    auto filter = boost::make_shared<GatedFilter>();
    GatedFilter& gated = *filter;
    filter->post(numbered(1));
    gated.entered.wait();
    std::latch interrupted(1);
    std::promise<void> released;
    auto done = released.get_future();
    // The lambda takes over the last reference by move, and is mutable because reset() changes
    // that captured pointer.
    boost::thread owner([&, last = std::move(filter)]() mutable {
        interrupted.wait();
        last.reset();
        released.set_value();
    });
    // Waiting on a std::latch is not a Boost interruption point, so the request is still pending
    // when reset() runs. An ordinary boost::thread join made there would throw instead of waiting.
    owner.interrupt();
    interrupted.count_down();
    // Timing out is the expected result: reset() has not returned while the handler is held. Once
    // the gate opens, the wait below can finish.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the filter was destroyed while its worker was still in a handler";
    gated.gate.count_down();
    done.wait();
    owner.join();
}

TEST(Filter, LastReleaseOnItsOwnWorkerIsSafe) {
    struct Watched : Gated {
        Watched(std::latch& done, std::thread::id& died_on) : done(done), died_on(died_on) {}
        ~Watched() override {
            // Comes first so that no handler is running on the worker while the rest of this
            // destructor and those of the members proceed.
            stop_worker();
            died_on = std::this_thread::get_id();
            // Counted last, so `died_on` is already written when the test thread wakes up.
            done.count_down();
        }
        std::latch& done;
        std::thread::id& died_on;
    };
    std::latch destroyed(1);
    std::thread::id died_on;
    std::thread::id worker;
    auto filter = boost::make_shared<Watched>(destroyed, died_on);
    filter->post(numbered(Gated::kGate));
    filter->entered.wait();
    // The queued command shares ownership of its target, so the filter can outlive the reset()
    // below and lose its last owner on its own worker.
    filter->post(new command::FilterCommand(filter, [&worker] { worker = std::this_thread::get_id(); }));
    filter->gate.count_down();
    filter.reset();
    destroyed.wait();
    EXPECT_NE(died_on, std::thread::id());
    // A thread cannot join itself, so the destruction has to take place on a thread other than the
    // worker. Reading `worker` here is ordered: the worker was stopped before `destroyed` was
    // counted down.
    EXPECT_NE(died_on, worker);
}

}  // namespace
}  // namespace zq::vornik::lumora
