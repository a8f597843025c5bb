/*
 * Checks how messages find their handler and how the message base counts references and keeps
 * marks. Local message types give each dispatch case a known place in the type id sequence, and
 * recorder classes note which entry point was reached. The stream tests cover the fallback from a
 * specific type to a more general one. One test shares a message between threads to check that it
 * is destroyed exactly once.
 */
#include "messages/handler_base.h"

#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messages/message.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora {
namespace {

struct Taken : Message<Taken, MessageBase> {};
struct NotTaken : Message<NotTaken, MessageBase> {};
// This type and Later must not be dispatched, nor asked for their id, by other tests in this
// binary: the id test relies on them getting their ids there, one right after the other.
struct NeverDispatched : Message<NeverDispatched, MessageBase> {};
struct Later : Message<Later, MessageBase> {};

// Records which of its entry points each message reached.
class Recorder : public HandlerBase, public Handler<Taken> {
public:
    void handler(const Taken* message) override { seen.push_back({"taken", message}); }
    void default_handler(const MessageBase* message) override {
        seen.push_back({"default", message});
    }
    std::vector<std::pair<std::string, const MessageBase*>> seen;
};

TEST(HandlerDispatch, TypedHandlerAndDefaultHandler) {
    Recorder recorder;
    const MessagePtr taken(new Taken);
    const MessagePtr not_taken(new NotTaken);
    taken->dispatch(&recorder);
    not_taken->dispatch(&recorder);
    // The second Taken message goes through the table entry that the first one created, and must
    // reach the same handler.
    taken->dispatch(&recorder);
    ASSERT_EQ(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[0], std::make_pair(std::string("taken"), taken.get()));
    EXPECT_EQ(recorder.seen[1], std::make_pair(std::string("default"), not_taken.get()));
    EXPECT_EQ(recorder.seen[2], std::make_pair(std::string("taken"), taken.get()));
}

TEST(HandlerDispatch, BaseDefaultHandlerIgnoresMessage) {
    HandlerBase plain;
    const MessagePtr message(new NotTaken);
    message->dispatch(&plain);
    // Ignored messages get a table entry too, so later ones of this type skip the lookup.
    EXPECT_TRUE(plain.has_entry(NotTaken::type_id()));
}

TEST(HandlerDispatch, IdsFollowFirstDispatchAndTableGrows) {
    // Constructing a type does not give it an id; its first dispatch does.
    const MessagePtr never(new NeverDispatched);
    Recorder recorder;
    const MessagePtr taken(new Taken);
    taken->dispatch(&recorder);
    const std::size_t before = recorder.table_size();
    const MessagePtr later(new Later);
    later->dispatch(&recorder);
    const std::uint32_t later_id = Later::type_id();
    // This call is what gives NeverDispatched its id. It comes right after Later's, although the
    // object was constructed earlier.
    EXPECT_EQ(NeverDispatched::type_id(), later_id + 1);
    // The table reaches exactly to the highest id dispatched to this recorder: id n needs n + 1
    // entries.
    EXPECT_EQ(recorder.table_size(), std::size_t{later_id} + 1);
    EXPECT_GE(recorder.table_size(), before);
    EXPECT_TRUE(recorder.has_entry(Taken::type_id()));
    // The entry made before the table grew must still work.
    taken->dispatch(&recorder);
    EXPECT_EQ(recorder.seen.back().first, "taken");
}

// Stream kinds reach the most specific handler the filter has.
class StreamRecorder : public HandlerBase,
                       public Handler<command::StreamInfo>,
                       public Handler<command::VideoStreamInfo> {
public:
    void handler(const command::StreamInfo*) override { seen.push_back("stream"); }
    void handler(const command::VideoStreamInfo*) override { seen.push_back("video"); }
    void default_handler(const MessageBase*) override { seen.push_back("default"); }
    std::vector<std::string> seen;
};

// Has no handler for streams, so a stream must go to default_handler even though it belongs to a
// channel.
class ChannelOnly : public HandlerBase, public Handler<command::Channel> {
public:
    void handler(const command::Channel*) override { seen.push_back("channel"); }
    void default_handler(const MessageBase*) override { seen.push_back("default"); }
    std::vector<std::string> seen;
};

TEST(HandlerDispatch, StreamKindsFallBackToStreamInfoHandler) {
    const command::ChannelPtr channel(new command::ChannelImpl("main"));
    const MessagePtr video(new command::VideoStreamInfoImpl(
        channel, "v", "h264", 1000, {1, 90000}, "", 16, 16, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P));
    const MessagePtr audio(new command::AudioStreamInfoImpl(channel, "a", "aac", 1000, {1, 48000},
                                                            "", 48000, 3, AV_SAMPLE_FMT_FLTP));
    StreamRecorder both;
    video->dispatch(&both);
    audio->dispatch(&both);
    channel->dispatch(&both);
    // Video has its own handler, audio falls back to the StreamInfo handler, and a channel is not
    // a stream, so it ends in the default.
    EXPECT_EQ(both.seen, (std::vector<std::string>{"video", "stream", "default"}));

    ChannelOnly other;
    video->dispatch(&other);
    channel->dispatch(&other);
    EXPECT_EQ(other.seen, (std::vector<std::string>{"default", "channel"}));
}

TEST(MessageBase, DefaultPrintAndReferenceCount) {
    std::ostringstream text;
    const MessagePtr message(new NotTaken);
    text << *message;
    EXPECT_EQ(text.str(), "zq::vornik::lumora::MessageBase");
    EXPECT_EQ(message->ref_count(), 1);
    {
        MessagePtr copy = message;
        EXPECT_EQ(message->ref_count(), 2);
    }
    EXPECT_EQ(message->ref_count(), 1);
}

// Reports its destruction through a reference, so the counter must outlive the last handle.
struct Counted : Message<Counted, MessageBase> {
    explicit Counted(int& destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++destroyed; }
    int& destroyed;
};

TEST(MessageBase, LastReleaseDestroysOnceAcrossThreads) {
    int destroyed = 0;
    MessagePtr message(new Counted(destroyed));
    std::vector<std::thread> threads;
    // Each thread owns one handle through its closure and adds and drops another 10000 times, so
    // increments and decrements of the count overlap.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([copy = message] {
            for (int i = 0; i < 10000; ++i) MessagePtr again = copy;
        });
    // Dropping the main handle before the joins lets the last release happen on a worker thread.
    message.reset();
    // After the joins the closures' handles are gone, and the counter can be read without a race.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 1);
}

TEST(MessageBase, MarksStartAtZero) {
    const MessagePtr message(new NotTaken);
    for (std::uint16_t slot = 0; slot < kFilterSlots; ++slot) ASSERT_EQ(message->mark(slot), 0);
    // exchange_mark returns the value it replaces: first the initial 0, then the 7 just stored.
    // The neighbouring slot 4 must stay untouched.
    EXPECT_EQ(message->exchange_mark(5, 7), 0);
    EXPECT_EQ(message->exchange_mark(5, 7), 7);
    EXPECT_EQ(message->mark(4), 0);
}

}  // namespace
}  // namespace zq::vornik::lumora
