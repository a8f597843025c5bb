/*
 * Checks cues and control messages through their printed text, their accessors and, for delegates,
 * the address of the payload. The fixture prints its channel and stream once, and the expected
 * strings are pieced together from those texts, so these cases do not depend on how a stream
 * itself prints. The stream's time base of 1/90000 turns the ticks used here into the seconds
 * expected in brackets.
 */
#include "messages/cue.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "messages/control.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora::command {
namespace {

class FixedChannel : public Channel {
public:
    std::int64_t start() const override { return 5; }
    boost::rational<int> time_base() const override { return {1, 1000000}; }
    std::string name() const override { return "ch"; }
};

std::string text_of(const MessageBase& message) {
    std::ostringstream out;
    out << message;
    return out.str();
}

class CueTest : public ::testing::Test {
protected:
    // Members initialise in declaration order: the stream takes the channel, and the two texts
    // need both objects, so this order must stay.
    ChannelPtr channel{new FixedChannel};
    StreamInfoPtr stream{new DataStreamInfoImpl(channel, "scte", "scte_35", 0, {1, 90000}, "", {})};
    std::string stream_text = text_of(*stream);
    std::string channel_text = text_of(*channel);
};

// Re-times a cue by one second.
class ShiftedCue : public CueDelegate {
public:
    using CueDelegate::CueDelegate;
    std::int64_t time() const override { return wrapped_->time() + 90000; }
};

TEST_F(CueTest, KindsAndTheirTexts) {
    boost::intrusive_ptr<Scte35Cue> scte(
        new Scte35Cue(stream, 180000, 2700000, 3, true, false, true, {"a", "b"}));
    // The length of 3 leaves out the literal's terminating zero and matches the section size given
    // to the constructor.
    std::memcpy(scte->mutable_section(), "\xfc\x30\x11", 3);
    const CuePtr dtmf(new DtmfCue(stream, 45000, false, "1234*"));
    const CuePtr cut(new CutCue(stream, -90000, true));
    struct Case {
        CuePtr cue;
        std::string text;
    };
    // Each text stops where the stream's own text begins. Seconds are ticks / 90000: 180000 gives
    // 2.000, 2700000 gives 30.000 and -90000 gives -1.000.
    const Case cases[] = {
        {scte, "cue(time=180000[2.000] duration=2700000[30.000] out=1 size=3 "},
        {dtmf, "cue(time=45000[0.500] duration=0[0.000] out=0 size=5 "},
        {cut, "cue(time=-90000[-1.000] duration=0[0.000] out=1 size=0 "},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(*c.cue), c.text + stream_text + ")");
    EXPECT_TRUE(scte->to_playlist());
    EXPECT_FALSE(scte->flag());
    EXPECT_EQ(scte->params(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::memcmp(dtmf->data().data(), "1234*", 5), 0);
}

TEST_F(CueTest, DelegateCopiesPayloadAndForwards) {
    boost::intrusive_ptr<Scte35Cue> scte(new Scte35Cue(stream, 100, 50, 2, true, true, false, {}));
    scte->mutable_section()[0] = 0xfc;
    scte->mutable_section()[1] = 0x30;
    const CuePtr copy(new CueDelegate(scte));
    const CuePtr shifted(new ShiftedCue(scte));
    scte->mutable_section()[0] = 0;  // after construction: the copies keep the old bytes
    ASSERT_EQ(copy->data().size(), 2u);
    EXPECT_EQ(copy->data()[0], 0xfc);
    // Different addresses show that the delegate has a buffer of its own.
    EXPECT_NE(copy->data().data(), scte->data().data());
    EXPECT_EQ(copy->time(), 100);
    EXPECT_EQ(copy->duration(), 50);
    EXPECT_TRUE(copy->out());
    EXPECT_EQ(copy->stream(), stream);
    // 100 + 90000: the override changes the time, while the payload still comes from the copy made
    // by the base class.
    EXPECT_EQ(shifted->time(), 90100);
    EXPECT_EQ(shifted->data()[1], 0x30);
}

TEST_F(CueTest, ControlMessageTexts) {
    struct Case {
        MessagePtr message;
        std::string text;
    };
    // The second TimeSync passes a time base that does not appear in its text. The last three
    // messages print the base class's text.
    const Case cases[] = {
        {new TimeSync(channel, 1700000000000000, -5), "TimeSync(" + channel_text + " 1700000000000000 -5)"},
        {new TimeSync(channel, 1, 2, boost::rational<int>(1, 90000)), "TimeSync(" + channel_text + " 1 2)"},
        {new EndOfStream(stream), "endofstream(" + stream_text + ")"},
        {new Stop(channel), "stop(" + channel_text + ")"},
        {new StopAll, "zq::vornik::lumora::MessageBase"},
        {shared_start_all(), "zq::vornik::lumora::MessageBase"},
        {new FilterCommand(nullptr, {}), "zq::vornik::lumora::MessageBase"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(*c.message), c.text);
    const boost::intrusive_ptr<const EndOfStream> end(new EndOfStream(stream));
    // The message was given just a stream, so its channel has to come from there.
    EXPECT_EQ(end->channel(), channel);
    EXPECT_EQ(shared_stop_all(), shared_stop_all());
    EXPECT_EQ(shared_start_all(), shared_start_all());
}

}  // namespace
}  // namespace zq::vornik::lumora::command
