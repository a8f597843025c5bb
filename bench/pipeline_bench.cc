// Message throughput through a chain of filters, and the memory one queued
// packet costs.
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "filter/filter.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "utility/logger.h"

namespace lumora = zq::vornik::lumora;
using lumora::MessageBase;
using lumora::MessagePtr;

namespace {

// Measures two costs of the filter graph: moving packets through a chain of filters, and the
// memory a waiting packet takes up. For throughput, PassThrough filters hand each packet on to a
// CountingSink, on which the benchmark thread blocks until the whole batch has arrived. For
// memory, a Held filter parks its worker so that packets pile up in its queue between two readings
// of the heap.
class PassThrough : public lumora::Filter {
public:
    void default_handler(const MessageBase* message) override { send(MessagePtr(message)); }
};

class CountingSink : public lumora::Filter {
public:
    // Wakes the waiter only at the exact target, so a batch costs one notification instead of one
    // for each message.
    void default_handler(const MessageBase*) override {
        std::lock_guard lock(mutex_);
        if (++count_ == target_) reached_.notify_all();
    }
    // The target is a running total, not a batch size. The predicate is checked before sleeping,
    // so a batch that arrived in full before this call returns at once and no wake-up is lost.
    void wait_for(std::uint64_t target) {
        std::unique_lock lock(mutex_);
        target_ = target;
        reached_.wait(lock, [&] { return count_ >= target_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::uint64_t count_ = 0;
    std::uint64_t target_ = 0;
};

lumora::command::StreamInfoPtr test_stream() {
    const lumora::command::ChannelPtr channel(new lumora::command::ChannelImpl("bench"));
    return new lumora::command::DataStreamInfoImpl(channel, "d", "bin", 0, {1, 90000}, "", {});
}

void BM_FiveFilterChain(benchmark::State& state) {
    // Batches beyond a queue's limit are expected to fill it.
    utility::logger::set_level("filter", utility::logger::ERROR);
    const auto stream = test_stream();
    auto head = boost::make_shared<PassThrough>();
    lumora::FilterBase::Ptr tail = head;
    // connect() gives back the new end of the chain; after four rounds, five PassThrough filters
    // stand in a row, head included.
    for (int i = 0; i < 4; ++i) tail = tail->connect(boost::make_shared<PassThrough>());
    auto sink = boost::make_shared<CountingSink>();
    tail->connect(sink);
    const auto batch = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < batch; ++i)
            head->post(MessagePtr(new lumora::command::MediaPacketImpl(stream, 188, i, false, 0)));
        // The sink never resets its count, so the expected total grows along with it: with batches
        // of 100 the waits are for 100, 200, 300.
        sent += batch;
        sink->wait_for(sent);
    }
    // A packet counts once, however many filters it crosses.
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_FiveFilterChain)->Arg(100)->Arg(10000)->UseRealTime();

// A filter whose worker stays in its first message until released, so that
// everything posted after it stays queued.
class Held : public lumora::Filter {
public:
    // Signals that the worker has taken the first message, then blocks it. Later messages pass
    // straight through once the latch is open.
    void default_handler(const MessageBase*) override {
        if (first_) {
            first_ = false;
            entered.count_down();
            release.wait();
        }
    }
    // A latch cannot be rearmed, which is why each iteration creates a new Held.
    std::latch entered{1};
    std::latch release{1};

private:
    bool first_ = true;
};

void BM_MemoryPerQueuedPacket(benchmark::State& state) {
    const auto stream = test_stream();
    const auto payload = static_cast<std::uint64_t>(state.range(0));
    constexpr int kQueued = 900;
    {
        // Fill the packet pool first, so that the figure below is what the
        // heap gives per packet (payload and queue entry); the pooled object
        // itself is counted from the block size.
        std::vector<MessagePtr> warm;
        // One more than kQueued, for the packet that parks the worker. All 901 are alive at once,
        // so the pool cannot serve them by reusing one object.
        for (int i = 0; i <= kQueued; ++i)
            warm.emplace_back(new lumora::command::MediaPacketImpl(stream, 0, 0, false, 0));
    }
    double per_packet = 0;
    for (auto _ : state) {
        auto held = boost::make_shared<Held>();
        held->post(MessagePtr(new lumora::command::MediaPacketImpl(stream, 0, 0, false, 0)));
        // The first packet must have left the queue before the baseline is read, or its removal
        // would distort the difference.
        held->entered.wait();
        // This counts heap bytes in use across the process, so nothing unrelated should allocate
        // before the second reading.
        const auto before = mallinfo2().uordblks;
        for (int i = 0; i < kQueued; ++i)
            held->post(MessagePtr(new lumora::command::MediaPacketImpl(stream, payload, i, false, 0)));
        const auto after = mallinfo2().uordblks;
        // A growth of 90000 bytes would give 100 bytes per packet. Each iteration overwrites the
        // value, so the last one is reported.
        per_packet = static_cast<double>(after - before) / kQueued;
        held->release.count_down();
    }
    const auto block = static_cast<double>(lumora::command::packet_pool_block_size());
    state.counters["heap_bytes_per_packet"] = per_packet;
    state.counters["pool_block"] = block;
    state.counters["bytes_per_packet"] = per_packet + block;
}
BENCHMARK(BM_MemoryPerQueuedPacket)->Arg(0)->Arg(188)->Arg(1316)->Iterations(3);

}  // namespace
