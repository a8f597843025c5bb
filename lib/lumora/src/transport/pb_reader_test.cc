/*
 * Builds record streams by hand, feeds them to a reader and compares what comes out, one line of
 * text per message, with the lines expected. Order matters in these streams: a Start record comes
 * before the descriptions that name its channel, and a description before the packets that use its
 * id, because the reader resolves them against tables filled by earlier records. Direct calls to
 * feed emit before they return, so results can be checked at once; the last test posts its chunks
 * instead and has to wait. The malformed cases also check the log, since a dropped record leaves
 * no message behind.
 */
#include "transport/pb_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "filter/testing/recorder.h"
#include "messages/gop_slice.h"
#include "messages/media_packet.h"
#include "transport/pb_video_stream_info.h"
#include "transport/record_reassembler.h"
#include "transport/testing/record_stream.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::append_raw_record;
using testing::append_record;
using testing::Bytes;
using testing::Chunk;
using testing::packet_msg;
using testing::slice_msg;
using testing::start_msg;
using testing::video_msg;

// One line per emitted message, with the values a reader must get right.
std::string describe(const MessagePtr& message) {
    // The kinds are tried in turn and the first cast that fits decides the text. A message of
    // another kind still gives a line, "other", so an unexpected one breaks the comparison instead
    // of vanishing.
    std::ostringstream out;
    if (const auto* channel = dynamic_cast<const command::Channel*>(message.get())) {
        out << "channel " << channel->name() << " " << channel->start();
    } else if (const auto* stream = dynamic_cast<const command::StreamInfo*>(message.get())) {
        // The owner may be null and is then written as "-", so a stream without a channel fails a
        // comparison rather than crashing the test.
        const auto owner = stream->channel();
        out << "stream " << stream->name() << "@" << (owner ? owner->name() : "-");
    } else if (const auto* slice = dynamic_cast<const command::GopSlice*>(message.get())) {
        // Times print as reduced fractions and packets as name:dts:size. The size shows an empty
        // payload as 0, as in "v:2:0".
        out << "slice " << slice->ts << " " << slice->duration << " [";
        for (const auto& packet : slice->packets) {
            out << " " << packet->stream()->name() << ":" << packet->dts() << ":" << packet->data().size();
        }
        out << " ]";
    } else if (const auto* packet = dynamic_cast<const command::MediaPacket*>(message.get())) {
        const auto data = packet->data();
        out << "packet " << packet->stream()->name() << " dts=" << packet->dts() << " pts_offset="
            << packet->pts_offset() << (packet->is_keyframe() ? " I " : " P ")
            << std::string(reinterpret_cast<const char*>(data.data()), data.size());
    } else if (const auto* stop = dynamic_cast<const command::Stop*>(message.get())) {
        out << "stop " << stop->channel()->name();
    } else {
        out << "other";
    }
    return out.str();
}

class PbReaderTest : public ::testing::Test {
protected:
    // Wrapping the pointer takes a share in the message, so it can be examined after the signal
    // call has ended.
    PbReaderTest() : reader(boost::make_shared<PbReader>()) {
        reader->output_signal().connect([this](const MessageBase* message) { out.emplace_back(message); });
    }

    void feed(const Bytes& bytes) { reader->feed(bytes.data(), bytes.size()); }

    // Messages are described when this is called, not when they were emitted, so views are read
    // after feed has returned.
    std::vector<std::string> emitted() const {
        std::vector<std::string> lines;
        for (const auto& message : out) lines.push_back(describe(message));
        return lines;
    }

    boost::shared_ptr<PbReader> reader;
    std::vector<MessagePtr> out;
};

// A stream with every kind of record a writer makes, and what it reads as.
Bytes every_kind(std::vector<std::string>& expected) {
    // Each record is appended next to the line it must produce, which keeps the two lists in step.
    // The Nop adds no line, as it must yield no message.
    Bytes stream;
    mediaproto::Msg nop;
    nop.set_type(mediaproto::Msg::Nop);
    append_record(stream, nop);
    append_record(stream, start_msg("main", 1000));
    expected.push_back("channel main 1000");
    append_record(stream, video_msg(0, "v", "main"));
    expected.push_back("stream v@main");
    // An audio description is made from the video one by changing the type and removing the video
    // part.
    auto audio = video_msg(1, "a", "main");
    audio.mutable_stream()->set_type(mediaproto::Stream::AUDIO);
    audio.mutable_stream()->clear_videomt();
    append_record(stream, audio);
    expected.push_back("stream a@main");
    // A negative dts and a nonzero pts offset check that both the sign and the separate offset
    // survive decoding.
    auto packet = packet_msg(0, -90, "key", true);
    packet.mutable_mediapacket()->set_pts_offset(3600);
    append_record(stream, packet);
    expected.push_back("packet v dts=-90 pts_offset=3600 I key");
    append_record(stream, packet_msg(1, 1024, "p", false));
    expected.push_back("packet a dts=1024 pts_offset=0 P p");
    // The fractions are deliberately unreduced: 6/4 must read as 3/2, and 2/-50 as -1/25 with the
    // sign moved to the numerator.
    auto slice = slice_msg(6, 4, 2, -50);
    *slice.mutable_gopslice()->add_packets() = packet_msg(0, 1, "xy").mediapacket();
    *slice.mutable_gopslice()->add_packets() = packet_msg(1, 2, "").mediapacket();
    append_record(stream, slice);
    expected.push_back("slice 3/2 -1/25 [ v:1:2 a:2:0 ]");
    // The record carries a type and no channel name, yet it must read as "stop main": the name
    // comes from the channel announced earlier.
    mediaproto::Msg stop;
    stop.set_type(mediaproto::Msg::Stop);
    append_record(stream, stop);
    expected.push_back("stop main");
    return stream;
}

TEST_F(PbReaderTest, EveryRecordKindInOneChunk) {
    std::vector<std::string> expected;
    feed(every_kind(expected));
    EXPECT_EQ(emitted(), expected);
    // Guards the index below. Since the Nop emits nothing, out[0] is the channel and out[1] the
    // video stream, which must be a view over its record.
    ASSERT_GE(out.size(), 2u);
    EXPECT_NE(dynamic_cast<const command::PBVideoStreamInfo*>(out[1].get()), nullptr);
}

TEST_F(PbReaderTest, StreamCutAtEveryByteReadsTheSame) {
    std::vector<std::string> expected;
    const Bytes stream = every_kind(expected);
    // Both ends are included, so the first and the last round also pass one empty chunk, which
    // must change nothing.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // A new reader for each cut, because the channel table outlives a stream: a reused one
        // would not announce "main" again.
        auto fresh = boost::make_shared<PbReader>();
        std::vector<MessagePtr> got;
        fresh->output_signal().connect([&](const MessageBase* message) { got.emplace_back(message); });
        fresh->feed(stream.data(), cut);
        fresh->feed(stream.data() + cut, stream.size() - cut);
        std::vector<std::string> lines;
        for (const auto& message : got) lines.push_back(describe(message));
        ASSERT_EQ(lines, expected) << "cut at " << cut;
    }
}

// Channels are known by name. The repeated "main" is dropped along with its start of 2, so the
// first announcement, with start 1, stands.
TEST_F(PbReaderTest, SecondStartOfAChannelIsNotAnnouncedAgain) {
    Bytes stream;
    append_record(stream, start_msg("main", 1));
    append_record(stream, start_msg("main", 2));
    append_record(stream, start_msg("other", 3));
    feed(stream);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"channel main 1", "channel other 3"}));
}

// With a name imposed, both Start records mean "forced": the first is announced with its start of
// 5, and the second is a repeat that emits nothing. The stream is accepted although "elsewhere"
// was never announced, because its own channel name is not used.
TEST_F(PbReaderTest, ImposedChannelNameRenamesChannelsAndTakesEveryStream) {
    reader->set_channel_name("forced");
    Bytes stream;
    append_record(stream, start_msg("sent", 5));
    append_record(stream, video_msg(0, "v", "elsewhere"));
    append_record(stream, start_msg("another", 6));
    feed(stream);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"channel forced 5", "stream v@forced"}));
}

// The packet names id 0 and must resolve to whatever that slot holds when it is read, here
// "second".
TEST_F(PbReaderTest, LaterDescriptionOfAnIdReplacesTheEarlierOne) {
    Bytes stream;
    append_record(stream, start_msg("main", 0));
    append_record(stream, video_msg(0, "first", "main"));
    append_record(stream, video_msg(0, "second", "main"));
    append_record(stream, packet_msg(0, 7, "d"));
    feed(stream);
    EXPECT_EQ(emitted().back(), "packet second dts=7 pts_offset=0 I d");
}

TEST_F(PbReaderTest, EmptyPacketAloneIsDroppedButKeepsItsPlaceInASlice) {
    Bytes stream;
    append_record(stream, start_msg("main", 0));
    append_record(stream, video_msg(0, "v", "main"));
    append_record(stream, packet_msg(0, 1, ""));
    auto slice = slice_msg(0, 1, 1, 25);
    *slice.mutable_gopslice()->add_packets() = packet_msg(0, 2, "").mediapacket();
    append_record(stream, slice);
    feed(stream);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"channel main 0", "stream v@main", "slice 0/1 1/25 [ v:2:0 ]"}));
}

// The upstream Stop has to clear the buffered half record, or the bytes of the next one would be
// taken as its missing end. The tables survive, so the later packet finds stream 0 without a new
// description. No stop line is expected in the output.
TEST_F(PbReaderTest, UpstreamStopDropsAPartialRecordOnly) {
    Bytes stream;
    append_record(stream, start_msg("main", 0));
    append_record(stream, video_msg(0, "v", "main"));
    Bytes packet;
    append_record(packet, packet_msg(0, 1, "half"));
    feed(stream);
    reader->feed(packet.data(), packet.size() / 2);
    // The first message emitted is the channel, which makes the cast valid.
    const boost::intrusive_ptr<command::Stop> stop(
        new command::Stop(boost::static_pointer_cast<const command::Channel>(out.front())));
    reader->handler(stop.get());
    Bytes next;
    append_record(next, packet_msg(0, 2, "whole"));
    feed(next);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"channel main 0", "stream v@main",
                                                   "packet v dts=2 pts_offset=0 I whole"}));
}

// A Stop message needs a channel to refer to, and none has been announced yet.
TEST_F(PbReaderTest, StopRecordBeforeAnyChannelEmitsNothing) {
    Bytes stream;
    mediaproto::Msg stop;
    stop.set_type(mediaproto::Msg::Stop);
    append_record(stream, stop);
    feed(stream);
    EXPECT_TRUE(out.empty());
}

// Bad input from a peer: each case is dropped with an ERROR record, and
// reading goes on with the record after it.
TEST_F(PbReaderTest, MalformedInputIsDroppedAndReadingGoesOn) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* logged;
        std::uint64_t record_limit = RecordReassembler::kDefaultMaxBody;
        // A refused prefix of 2^31 or more has its body skipped, which the
        // test cannot send; the stream ends there.
        bool tail_follows = true;
        // What the malformed part still yields, if anything.
        const char* emits = nullptr;
    };
    std::vector<Case> cases;
    // Leaves the remaining fields at their defaults: the default record limit, a good record
    // following, and nothing emitted for the bad one.
    const auto add = [&](const char* what, const mediaproto::Msg& msg, const char* logged) {
        Bytes bytes;
        append_record(bytes, msg);
        cases.push_back({what, bytes, logged});
    };
    add("stream id above the limit", video_msg(65536, "big", "main"), "stream id above the limit");
    // The largest 32-bit id: adding one to it for a table size would wrap to 0 in 32 bits, so it
    // must be refused before any such sum.
    add("stream id 2^32-1", video_msg(UINT32_MAX, "huge", "main"), "stream id above the limit");
    auto msg = video_msg(1, "v", "main");
    msg.mutable_stream()->set_tb_den(0);
    add("stream time base denominator 0", msg, "stream time base");
    // Built anew so that the zero time base of the case before is not what gets the record
    // refused.
    msg = video_msg(1, "v", "main");
    msg.mutable_stream()->mutable_videomt()->set_fps_den(0);
    add("frame rate denominator 0", msg, "frame rate");
    add("slice start denominator 0", slice_msg(1, 0, 1, 25), "group start time");
    add("slice duration denominator 0", slice_msg(1, 1, 1, 0), "group duration");
    // INT64_MIN has no positive counterpart in 64 bits, so the fraction cannot be brought to a
    // positive denominator.
    add("slice with the most negative denominator", slice_msg(1, INT64_MIN, 1, 25), "group start time");
    auto start = start_msg("late");
    start.mutable_start()->set_tb_den(0);
    add("channel time base denominator 0", start, "channel time base");
    // Id 9 lies past the three slots, while id 1 in the next case lies within them but its slot is
    // empty. The two take different paths and log different texts.
    add("packet beyond the stream table", packet_msg(9, 0, "x"), "package stream id = 9 stream table: 3/");
    add("packet of an id never described", packet_msg(1, 0, "x"), "never described");
    auto slice = slice_msg(0, 1, 1, 25);
    *slice.mutable_gopslice()->add_packets() = packet_msg(7, 0, "x").mediapacket();
    add("slice packet beyond the stream table", slice, "package stream id = 7");
    // A bad packet costs the slice that packet alone; the group is still emitted, here with an
    // empty list.
    cases.back().emits = "slice 0/1 1/25 [ ]";
    add("stream of a channel never announced", video_msg(1, "orphan", "nowhere"), "before its channel");
    {
        Bytes bytes;
        append_record(bytes, packet_msg(0, 1, std::string(100, 'z')));
        // The 100-byte payload puts the body over the limit of 64, while the records around it
        // fit. The length is known from the prefix, so the body can be skipped and the next record
        // read.
        cases.push_back({"record above a configured limit", bytes, "record refused", 64});
    }
    {
        Bytes bytes;
        append_raw_record(bytes, 0x80000000u, "abc");
        cases.push_back({"length prefix 2^31", bytes, "record refused", RecordReassembler::kDefaultMaxBody, false});
    }
    {
        Bytes bytes;
        // One byte more than 256 MiB. Three bytes of body follow, so the reader is still skipping
        // when the input ends.
        append_raw_record(bytes, (256u << 20) + 1, "abc");
        cases.push_back({"length prefix above the default limit", bytes, "record refused",
                         RecordReassembler::kDefaultMaxBody, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        utility::testing::TempDir dir;
        const std::string log = dir.file("log");
        // Each case logs to a file of its own, so an ERROR from an earlier case cannot satisfy the
        // checks of a later one.
        utility::logger::reopen(log.c_str());
        auto fresh = boost::make_shared<PbReader>();
        // This replaces the whole reassembler, with anything it has buffered, so it comes before
        // the first chunk.
        fresh->set_max_record_size(c.record_limit);
        std::vector<MessagePtr> got;
        fresh->output_signal().connect([&](const MessageBase* message) { got.emplace_back(message); });
        // Ids 0 and 2 described: the table has three slots and id 1 none.
        Bytes stream;
        append_record(stream, start_msg("main", 0));
        append_record(stream, video_msg(0, "v", "main"));
        append_record(stream, video_msg(2, "w", "main"));
        stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
        if (c.tail_follows) append_record(stream, packet_msg(0, 42, "after"));
        fresh->feed(stream.data(), stream.size());
        // The log must be written out before the file is read back.
        utility::logger::flush();
        const std::string text = utility::testing::read_file(log);
        EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        std::vector<std::string> lines;
        for (const auto& message : got) lines.push_back(describe(message));
        std::vector<std::string> expected = {"channel main 0", "stream v@main", "stream w@main"};
        // What the bad record yields comes before the packet that follows it, as output keeps the
        // order of the records.
        if (c.emits) expected.push_back(c.emits);
        if (c.tail_follows) expected.push_back("packet v dts=42 pts_offset=0 I after");
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(PbReaderTest, GarbageBodiesDecodeAsWhatTheyHoldOrNothing) {
    Bytes stream;
    append_record(stream, start_msg("main", 0));
    append_record(stream, video_msg(0, "v", "main"));
    append_raw_record(stream, 0, "");                         // empty body: a Nop
    append_raw_record(stream, 2, std::string("\x08\x09", 2));  // unknown type: a Nop
    // Each 0xff byte says that another follows, so the field tag is still incomplete when the body
    // ends.
    append_raw_record(stream, 3, std::string("\xff\xff\xff", 3));
    append_raw_record(stream, 1, std::string("\x08", 1));  // truncated varint
    append_record(stream, packet_msg(0, 42, "after"));
    feed(stream);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"channel main 0", "stream v@main",
                                                   "packet v dts=42 pts_offset=0 I after"}));
}

// Describing id 5 first gives a table of six slots with 0 to 4 empty. Id 4 is therefore within the
// table but undescribed, and its packet is dropped.
TEST_F(PbReaderTest, FirstDescriptionWithIdFiveLeavesLowerIdsUndescribed) {
    Bytes stream;
    append_record(stream, start_msg("main", 0));
    append_record(stream, video_msg(5, "v", "main"));
    append_record(stream, packet_msg(4, 0, "dropped"));
    append_record(stream, packet_msg(5, 0, "kept"));
    feed(stream);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"channel main 0", "stream v@main",
                                                   "packet v dts=0 pts_offset=0 I kept"}));
}

TEST_F(PbReaderTest, ChunksArriveThroughTheWorkerAndOtherMessagesPassThrough) {
    auto recorder = boost::make_shared<testing::Recorder>();
    auto threaded = boost::make_shared<PbReader>();
    threaded->connect(recorder);
    Bytes stream;
    append_record(stream, start_msg("main", 0));
    append_record(stream, video_msg(0, "v", "main"));
    append_record(stream, packet_msg(0, 3, "abc"));
    // Three chunks, cutting the second record's prefix and the packet's body.
    const std::size_t cuts[] = {0, 20, stream.size() - 2, stream.size()};
    // Chunk i runs from cuts[i] up to cuts[i + 1], so four bounds make three chunks, the last of
    // them two bytes long.
    for (int i = 0; i < 3; ++i) {
        threaded->post(MessagePtr(new Chunk(Bytes(stream.begin() + cuts[i], stream.begin() + cuts[i + 1]))));
    }
    // No start is given here, so the expected line takes it from the object itself. Posted last,
    // this message must also come out last.
    const command::ChannelPtr other(new command::ChannelImpl("other"));
    threaded->post(other);
    // Posted messages are handled on another thread, so the test waits for the four it expects:
    // channel, stream, packet and the passed-through channel.
    const auto got = recorder->wait_for(4);
    std::vector<std::string> lines;
    for (const auto& message : got) lines.push_back(describe(message));
    EXPECT_EQ(lines, (std::vector<std::string>{"channel main 0", "stream v@main", "packet v dts=3 pts_offset=0 I abc",
                                               "channel other " + std::to_string(other->start())}));
}

}  // namespace
}  // namespace zq::vornik::lumora
