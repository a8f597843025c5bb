/*
 * Tests the writer by dispatching messages to it directly and keeping the bytes of each record it
 * sends. Helpers strip the length prefix and parse the rest, so a test can check the sequence of
 * record types first and single fields afterwards. Many tests clear the kept records after their
 * setup, so that what remains was caused by the message under test. The last two go further: one
 * feeds the records to a reader and compares values, the other links writer and reader through
 * their worker threads.
 */
#include "transport/pb_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
}

#include "filter/testing/recorder.h"
#include "messages/channel.h"
#include "messages/cue.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "proto/mediaproto.pb.h"
#include "transport/pb_reader.h"
#include "transport/record_framing.h"
#include "transport/testing/record_stream.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {
namespace {

using command::ChannelPtr;
using command::MediaPacketPtr;
using command::StreamInfoPtr;
using testing::Bytes;

// The signal is emitted during dispatch, so records is up to date as soon as write returns. The
// helpers build a new object at each call, and two objects with the same channel and name are one
// stream to the writer.
class PBWriterTest : public ::testing::Test {
protected:
    PBWriterTest() : writer(boost::make_shared<PBWriter>()) {
        writer->output_signal().connect([this](const MessageBase* message) {
            const auto* chunk = dynamic_cast<const command::DumbData*>(message);
            ASSERT_NE(chunk, nullptr);
            // This is a view into the message, so the bytes are copied out before the slot
            // returns.
            const auto bytes = chunk->data();
            records.emplace_back(bytes.begin(), bytes.end());
        });
    }

    // Runs a message through the writer's own dispatch, as its worker would.
    void write(const MessagePtr& message) { message->dispatch(writer.get()); }

    // Each record has to be exactly one length prefix and that many bytes, with nothing after
    // them. The partial parse accepts a message whose required fields are missing, and at() throws
    // when fewer records were sent than the test expects.
    mediaproto::Msg record(std::size_t index) const {
        const Bytes& bytes = records.at(index);
        EXPECT_EQ(read_record_length(bytes.data()), bytes.size() - kRecordPrefixSize);
        mediaproto::Msg msg;
        msg.ParsePartialFromArray(bytes.data() + kRecordPrefixSize, static_cast<int>(bytes.size() - kRecordPrefixSize));
        return msg;
    }

    // Parses each record again, so the prefix check in record also runs over the whole sequence.
    std::vector<int> types() const {
        std::vector<int> kinds;
        for (std::size_t i = 0; i < records.size(); ++i) kinds.push_back(record(i).type());
        return kinds;
    }

    StreamInfoPtr video(const ChannelPtr& owner, const std::string& name, AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P) {
        return new command::VideoStreamInfoImpl(owner, name, "h264", 500000, {1, 90000}, "", 1280, 720, {25, 1},
                                                {16, 15}, pix_fmt);
    }
    StreamInfoPtr audio(const ChannelPtr& owner, const std::string& name, AVSampleFormat fmt = AV_SAMPLE_FMT_S16) {
        return new command::AudioStreamInfoImpl(owner, name, "aac", 16000, {1, 48000}, "", 48000,
                                                AV_CH_LAYOUT_STEREO, fmt);
    }
    static MediaPacketPtr packet(const StreamInfoPtr& stream, std::int64_t dts, const std::string& data,
                                 bool keyframe = true, std::int64_t pts_offset = 0) {
        // The packet is created at the size of the payload and filled afterwards, while it is
        // still held by its concrete, writable type.
        boost::intrusive_ptr<command::MediaPacketImpl> p(
            new command::MediaPacketImpl(stream, data.size(), dts, keyframe, pts_offset));
        std::copy(data.begin(), data.end(), p->mutable_data());
        return p;
    }

    static constexpr int kStart = mediaproto::Msg::Start;
    static constexpr int kStream = mediaproto::Msg::Stream;
    static constexpr int kPacket = mediaproto::Msg::MediaPacket;
    static constexpr int kSlice = mediaproto::Msg::GopSlice;

    boost::shared_ptr<PBWriter> writer;
    std::vector<Bytes> records;
    ChannelPtr main{new command::ChannelImpl("main")};
};

TEST_F(PBWriterTest, PacketAtAFreshWriterAnnouncesItsChannelAndStreamFirst) {
    const auto v = video(main, "v");
    write(packet(v, 90, "abc"));
    // The order is what a reader depends on: the Stream record names the channel from the Start,
    // and the packet names the stream by its id.
    ASSERT_EQ(types(), (std::vector<int>{kStart, kStream, kPacket}));
    EXPECT_EQ(record(0).start().channel(), "main");
    EXPECT_EQ(record(0).start().start_ts(), static_cast<std::uint64_t>(main->start()));
    EXPECT_EQ(record(0).start().tb_den(), 1000000u);
    EXPECT_EQ(record(1).stream().id(), 0u);
    EXPECT_EQ(record(1).stream().name(), "v");
    EXPECT_EQ(record(2).mediapacket().stream_id(), 0u);
    EXPECT_EQ(record(2).mediapacket().data(), "abc");
}

TEST_F(PBWriterTest, KeyFramePacketOfTheSecondStreamIsTheExactRecord) {
    write(video(main, "v"));
    const auto a = audio(main, "a");
    write(a);
    // Drops the Start and the two Stream records that the setup caused.
    records.clear();
    // Stream "a" came second and so has id 1. The record is compared byte for byte, which pins the
    // field numbers, their order and the absence of unset fields, things that a round trip through
    // the same schema would not notice.
    write(packet(a, 90, "\xAA\xBB\xCC"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (Bytes{0x00, 0x00, 0x00, 0x0F, 0x08, 0x04, 0x2A, 0x0B, 0x08, 0x01, 0x10, 0x5A, 0x20, 0x00,
                                 0x2A, 0x03, 0xAA, 0xBB, 0xCC}));
}

TEST_F(PBWriterTest, StreamsAreNumberedPerChannel) {
    const ChannelPtr other(new command::ChannelImpl("other"));
    write(video(main, "v"));
    write(audio(main, "a"));
    write(video(other, "x"));
    // "v" and "a" take 0 and 1 in "main". "other" gets its own Start and counts from 0 again, so
    // an id has a meaning only together with its channel.
    ASSERT_EQ(types(), (std::vector<int>{kStart, kStream, kStream, kStart, kStream}));
    EXPECT_EQ(record(1).stream().id(), 0u);
    EXPECT_EQ(record(2).stream().id(), 1u);
    EXPECT_EQ(record(4).stream().id(), 0u);
    EXPECT_EQ(record(4).stream().channel(), "other");
}

TEST_F(PBWriterTest, ChannelAnnouncedAgainSendsStartAndKeepsIds) {
    write(main);
    const auto a = audio(main, "a");
    write(video(main, "v"));
    write(a);
    // The second announcement must not empty the channel's table. If it did, the packet below
    // would bring a new description of "a", with id 0 instead of 1.
    write(main);
    records.clear();
    write(packet(a, 1, "x"));
    ASSERT_EQ(types(), (std::vector<int>{kPacket}));
    EXPECT_EQ(record(0).mediapacket().stream_id(), 1u);
}

// The id rules that keep every live stream of a channel on its own id.
TEST_F(PBWriterTest, IdsStayUniqueAmongLiveStreams) {
    // The three streams take the ids 0, 1 and 2 in the order they are written below.
    const auto a = audio(main, "a");
    const auto b = audio(main, "b");
    const auto c = audio(main, "c");
    write(a);
    write(b);
    write(c);
    // Described again: keeps its id rather than taking the count of the others.
    write(audio(main, "a", AV_SAMPLE_FMT_FLTP));
    EXPECT_EQ(record(records.size() - 1).stream().id(), 0u);
    // After an end, a new stream takes the lowest free id.
    write(MessagePtr(new command::EndOfStream(a)));
    write(audio(main, "d"));
    EXPECT_EQ(record(records.size() - 1).stream().id(), 0u);
    // Frees id 1. "a" has ended as well, so its next packet brings a new description. "d" now
    // holds 0 and "c" holds 2, which leaves 1 as the lowest free id.
    write(MessagePtr(new command::EndOfStream(b)));
    write(packet(a, 5, "again"));
    // Guards the subtraction below, which would wrap round to a huge index if fewer than two
    // records had been sent.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(record(records.size() - 2).stream().name(), "a");
    EXPECT_EQ(record(records.size() - 2).stream().id(), 1u);
    EXPECT_EQ(record(records.size() - 1).mediapacket().stream_id(), 1u);
    // "c" keeps id 2 although the table shrank and grew around it.
    write(packet(c, 6, "c"));
    EXPECT_EQ(record(records.size() - 1).mediapacket().stream_id(), 2u);
}

TEST_F(PBWriterTest, StopAndEndOfStreamWriteNothingAndAnEndedStreamIsAnnouncedAgain) {
    const auto v = video(main, "v");
    write(packet(v, 1, "a"));
    records.clear();
    write(MessagePtr(new command::Stop(main)));
    write(MessagePtr(new command::EndOfStream(v)));
    EXPECT_TRUE(records.empty());
    write(packet(v, 2, "b"));
    // A Stream record but no Start: the end removed the stream, while its channel is still known.
    EXPECT_EQ(types(), (std::vector<int>{kStream, kPacket}));
}

TEST_F(PBWriterTest, PacketFieldsAreWrittenOnlyWhenTheyHoldSomething) {
    const auto v = video(main, "v");
    write(v);
    records.clear();
    // has_offset is kept apart from offset because a field can be present and hold 0. That is the
    // case for 1 << 32, which is not zero as a 64-bit value but has no bits set in its low 32.
    struct Case {
        const char* what;
        std::int64_t pts_offset;
        bool keyframe;
        bool has_offset;
        std::uint32_t offset;
        mediaproto::FrameType type;
    } cases[] = {
        {"no offset, key", 0, true, false, 0, mediaproto::I},
        {"offset 3600, not key", 3600, false, true, 3600, mediaproto::P},
        {"offset with low 32 bits 0", std::int64_t{1} << 32, true, true, 0, mediaproto::I},
        {"negative offset keeps its low bits", -1, false, true, 0xFFFFFFFFu, mediaproto::P},
    };
    for (const auto& c : cases) {
        // The dts of -7 goes along with each case to show that a negative time survives the
        // unsigned field. The helper sets no duration, so that field must be absent.
        write(packet(v, -7, "d", c.keyframe, c.pts_offset));
        const auto msg = record(records.size() - 1);
        EXPECT_EQ(msg.mediapacket().has_pts_offset(), c.has_offset) << c.what;
        EXPECT_EQ(msg.mediapacket().pts_offset(), c.offset) << c.what;
        // The frame type is written for key frames too, so a reader need not rely on a default.
        EXPECT_TRUE(msg.mediapacket().has_frametype()) << c.what;
        EXPECT_EQ(msg.mediapacket().frametype(), c.type) << c.what;
        EXPECT_FALSE(msg.mediapacket().has_duration()) << c.what;
        EXPECT_EQ(static_cast<std::int64_t>(msg.mediapacket().dts()), -7) << c.what;
    }
}

TEST_F(PBWriterTest, FormatsGoOnTheWireInTheirOwnNumbers) {
    const struct {
        AVPixelFormat av;
        int pb;
    } pixels[] = {{AV_PIX_FMT_NV12, mediaproto::NV12}, {AV_PIX_FMT_YUYV422, mediaproto::NONE},
                  {AV_PIX_FMT_YUVJ420P, mediaproto::YUVJ420P}};
    // Writing "v" again describes the known stream anew, so each pass adds a Stream record at the
    // end. Only the first pass also sends a Start, which is why the last record is read and not a
    // fixed index.
    for (const auto& c : pixels) {
        write(video(main, "v", c.av));
        EXPECT_EQ(record(records.size() - 1).stream().videomt().pix_fmt(), c.pb) << c.av;
    }
    // The 64-bit format has no number in the schema and goes out as NONE, yet its size is still 8:
    // ssize comes from the pipeline's sample format and not from the converted value.
    const struct {
        AVSampleFormat av;
        int pb;
        std::uint32_t ssize;
    } samples[] = {{AV_SAMPLE_FMT_S16, mediaproto::AudioMediaType::S16, 2},
                   {AV_SAMPLE_FMT_U8, mediaproto::AudioMediaType::U8, 1},
                   {AV_SAMPLE_FMT_S64, mediaproto::AudioMediaType::NONE, 8}};
    for (const auto& c : samples) {
        write(audio(main, "a", c.av));
        const auto msg = record(records.size() - 1);
        EXPECT_EQ(msg.stream().audiomt().sample_fmt(), c.pb) << c.av;
        EXPECT_EQ(msg.stream().audiomt().ssize(), c.ssize) << c.av;
        EXPECT_EQ(msg.stream().audiomt().nchan(), 2u);
        EXPECT_EQ(msg.stream().audiomt().layout(), "stereo");
    }
}

TEST_F(PBWriterTest, OptionalPartsOfDescriptions) {
    // The empty header and empty extradata passed here must lead to absent fields, not to fields
    // of length 0.
    write(StreamInfoPtr(new command::SubtitleStreamInfoImpl(main, "s", "ass", 0, {1, 1000}, "", 720, 576, "")));
    auto msg = record(records.size() - 1);
    ASSERT_TRUE(msg.stream().has_subtitlemt());
    EXPECT_FALSE(msg.stream().subtitlemt().has_aspect_num());
    EXPECT_FALSE(msg.stream().subtitlemt().has_aspect_den());
    EXPECT_FALSE(msg.stream().subtitlemt().has_header());
    EXPECT_FALSE(msg.stream().has_extradata());
    EXPECT_FALSE(msg.stream().has_avparams());
    // Of the four media parts, only the one for the stream's own kind may be set.
    EXPECT_FALSE(msg.stream().has_videomt() || msg.stream().has_audiomt() || msg.stream().has_datamt());

    command::StreamInfoImpl::CodecParametersFree free_parameters;
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_id = AV_CODEC_ID_H264;
    write(StreamInfoPtr(new command::VideoStreamInfoImpl(main, "v", "h264", 0, {1, 90000}, std::string("\x01\x64", 2),
                                                         16, 16, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P,
                                                         {{"lang", "en"}}, parameters)));
    // The test frees its own parameters once the description built from them is gone; the
    // temporary pointer ended with the statement above.
    free_parameters(parameters);
    msg = record(records.size() - 1);
    EXPECT_EQ(msg.stream().extradata(), std::string("\x01\x64", 2));
    ASSERT_TRUE(msg.stream().has_avparams());
    EXPECT_EQ(msg.stream().avparams().codec_id(), static_cast<std::uint32_t>(AV_CODEC_ID_H264));
    ASSERT_EQ(msg.stream().metadata_size(), 1);
    EXPECT_EQ(msg.stream().metadata(0).key(), "lang");
}

TEST_F(PBWriterTest, GroupsOfPictures) {
    boost::intrusive_ptr<command::GopSlice> empty(new command::GopSlice);
    write(empty);
    // With no packets there is no channel to announce, so the group goes out alone, and its
    // default time of 0/1 has the denominator 1.
    ASSERT_EQ(types(), (std::vector<int>{kSlice}));
    EXPECT_EQ(record(0).gopslice().packets_size(), 0);
    EXPECT_EQ(record(0).gopslice().ts_den(), 1);

    records.clear();
    const auto v = video(main, "v");
    const auto a = audio(main, "a");
    boost::intrusive_ptr<command::GopSlice> slice(new command::GopSlice);
    // A negative time shows that numerators keep their sign in a group.
    slice->ts = {-3, 2};
    slice->duration = {1, 25};
    slice->packets = {packet(v, 0, "v0"), packet(a, 0, "a0"), packet(v, 3600, "v1", false)};
    write(slice);
    // The announcements follow the order in which the packets first name their streams. The third
    // packet finds "v" already known, and the group comes last because it is sent when all its
    // packets are in.
    ASSERT_EQ(types(), (std::vector<int>{kStart, kStream, kStream, kSlice}));
    EXPECT_EQ(record(1).stream().name(), "v");
    EXPECT_EQ(record(2).stream().name(), "a");
    // Taken by value, because record returns a temporary and a reference into it would dangle.
    const auto group = record(3).gopslice();
    EXPECT_EQ(group.ts_num(), -3);
    EXPECT_EQ(group.ts_den(), 2);
    EXPECT_EQ(group.duration_num(), 1);
    EXPECT_EQ(group.duration_den(), 25);
    ASSERT_EQ(group.packets_size(), 3);
    EXPECT_EQ(group.packets(1).stream_id(), 1u);
    EXPECT_EQ(group.packets(2).frametype(), mediaproto::P);
}

TEST_F(PBWriterTest, DescriptionsWithoutAChannelAreDroppedWithTheirPackets) {
    // Their text form needs a channel; the writer's own records must cope.
    utility::logger::set_level("pbwriter", utility::logger::DEBUG);
    // Debug output is on, so the log lines run as well, and they must not try to print a channel
    // that is null.
    const auto orphan = video(ChannelPtr(), "orphan");
    write(orphan);
    write(packet(orphan, 1, "x"));
    boost::intrusive_ptr<command::GopSlice> slice(new command::GopSlice);
    // The first packet is taken out of the group and the second stays. It also causes the Start
    // and Stream records, so those two are for "main" and "v" and not for the orphan.
    slice->packets = {packet(orphan, 2, "y"), packet(video(main, "v"), 3, "z")};
    write(slice);
    ASSERT_EQ(types(), (std::vector<int>{kStart, kStream, kSlice}));
    ASSERT_EQ(record(2).gopslice().packets_size(), 1);
    EXPECT_EQ(record(2).gopslice().packets(0).data(), "z");
    // Ending a stream that was never entered must neither fail nor write, so the count stays at
    // three.
    write(MessagePtr(new command::EndOfStream(orphan)));
    EXPECT_EQ(records.size(), 3u);
}

TEST_F(PBWriterTest, OtherMessagesWriteNothing) {
    // Described beforehand, so that no announcement could be due when the messages below arrive.
    const auto v = video(main, "v");
    write(v);
    records.clear();
    // The writer has no handler for these three types, so dispatching them has no effect on it,
    // not even for a chunk of bytes like those it sends itself.
    write(MessagePtr(new command::CutCue(v, 0, true)));
    write(MessagePtr(new command::TimeSync(main, 1, 2)));
    write(MessagePtr(new testing::Chunk(Bytes{1, 2, 3})));
    EXPECT_TRUE(records.empty());
}

// Everything the writer makes reads back as the same values.
TEST_F(PBWriterTest, RoundTripThroughTheReader) {
    const auto v = video(main, "v", AV_PIX_FMT_NV12);
    const auto a = audio(main, "a", AV_SAMPLE_FMT_FLTP);
    const StreamInfoPtr s(new command::SubtitleStreamInfoImpl(main, "s", "ass", 0, {1, 1000}, "", 720, 576, "[Script]"));
    const StreamInfoPtr d(
        new command::DataStreamInfoImpl(main, "d", "scte_35", 0, {1, 90000}, "", {{"pid", "500"}, {"kind", "x"}}));
    // With the channel and the four descriptions written first, the packets and the group cause no
    // further announcements, and the positions in got are fixed.
    write(main);
    write(v);
    write(a);
    write(s);
    write(d);
    write(packet(v, -90, "vid", true, 7200));
    write(packet(a, 1024, "aud", false));
    boost::intrusive_ptr<command::GopSlice> slice(new command::GopSlice);
    slice->ts = {3, 2};
    // The duration is negative on purpose: both times of a group must keep their sign.
    slice->duration = {-1, 25};
    slice->packets = {packet(v, 1, "g1"), packet(d, 2, "g2")};
    write(slice);

    auto reader = boost::make_shared<PbReader>();
    std::vector<MessagePtr> got;
    // Each message is kept in a counted pointer, so it outlives the signal call and can be
    // compared by identity later.
    reader->output_signal().connect([&](const MessageBase* message) { got.emplace_back(message); });
    for (const auto& bytes : records) reader->feed(bytes.data(), bytes.size());
    // One channel, four descriptions, two packets and one group.
    ASSERT_EQ(got.size(), 8u);

    const auto* channel = dynamic_cast<const command::Channel*>(got[0].get());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->name(), "main");
    EXPECT_EQ(channel->start(), main->start());
    EXPECT_EQ(channel->time_base(), main->time_base());

    const auto* rv = dynamic_cast<const command::VideoStreamInfo*>(got[1].get());
    ASSERT_NE(rv, nullptr);
    EXPECT_EQ(rv->name(), "v");
    EXPECT_EQ(rv->codec(), "h264");
    EXPECT_EQ(rv->bitrate(), 500000u);
    EXPECT_EQ(rv->time_base(), v->time_base());
    EXPECT_EQ(rv->width(), 1280);
    EXPECT_EQ(rv->height(), 720);
    EXPECT_EQ(rv->fps(), boost::rational<int>(25, 1));
    EXPECT_EQ(rv->aspect(), boost::rational<int>(16, 15));
    EXPECT_EQ(rv->pix_fmt(), AV_PIX_FMT_NV12);
    // The same object, not an equal one: the reader ties a stream to the channel it has sent out
    // itself.
    EXPECT_EQ(rv->channel().get(), got[0].get());

    const auto* ra = dynamic_cast<const command::AudioStreamInfo*>(got[2].get());
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->freq(), 48000);
    EXPECT_EQ(ra->layout(), AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(ra->sample_fmt(), AV_SAMPLE_FMT_FLTP);

    const auto* rs = dynamic_cast<const command::SubtitleStreamInfo*>(got[3].get());
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->width(), 720);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rs->header().data()), rs->header().size()), "[Script]");

    const auto* rd = dynamic_cast<const command::DataStreamInfo*>(got[4].get());
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->info(), (command::StringMap{{"pid", "500"}, {"kind", "x"}}));

    const auto* pv = dynamic_cast<const command::MediaPacket*>(got[5].get());
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(pv->stream().get(), got[1].get());
    // The dts was wrapped to an unsigned value for the record and is negative again here.
    EXPECT_EQ(pv->dts(), -90);
    EXPECT_EQ(pv->pts_offset(), 7200);
    EXPECT_TRUE(pv->is_keyframe());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pv->data().data()), pv->data().size()), "vid");
    const auto* pa = dynamic_cast<const command::MediaPacket*>(got[6].get());
    ASSERT_NE(pa, nullptr);
    // The id in the packet has to lead back to the second description, not just to some stream
    // with fitting values.
    EXPECT_EQ(pa->stream().get(), got[2].get());
    EXPECT_FALSE(pa->is_keyframe());

    const auto* rg = dynamic_cast<const command::GopSlice*>(got[7].get());
    ASSERT_NE(rg, nullptr);
    EXPECT_EQ(rg->ts, boost::rational<std::int64_t>(3, 2));
    EXPECT_EQ(rg->duration, boost::rational<std::int64_t>(-1, 25));
    ASSERT_EQ(rg->packets.size(), 2u);
    // Packets inside a group are resolved in the same way, here to the data stream described
    // fourth.
    EXPECT_EQ(rg->packets[1]->stream().get(), got[4].get());
    // The writer puts no cue or discontinuity fields into a group, so they read back unset.
    EXPECT_FALSE(rg->cue);
    EXPECT_FALSE(rg->has_cue || rg->cue_out || rg->discontinuity);
}

// A writer attached to a running pipeline, on real worker threads, makes a
// stream that a reader can take from its first byte.
TEST_F(PBWriterTest, LateAttachedWriterToReaderOverWorkerThreads) {
    auto late = boost::make_shared<PBWriter>();
    auto reader = boost::make_shared<PbReader>();
    auto recorder = boost::make_shared<testing::Recorder>();
    // The chain runs from the writer to the reader to the recorder, so what is recorded are
    // decoded messages and not the bytes between.
    late->connect(reader)->connect(recorder);
    const auto v = video(main, "v");
    const auto a = audio(main, "a");
    // The writer missed the channel and both descriptions.
    late->post(packet(a, 10, "a1"));
    late->post(packet(v, 20, "v1"));
    late->post(packet(a, 30, "a2"));
    // Three packets bring three announcements with them, one channel and two streams, which makes
    // six messages to wait for.
    const auto got = recorder->wait_for(6);
    std::vector<std::string> kinds;
    for (const auto& message : got) {
        if (dynamic_cast<const command::Channel*>(message.get())) {
            kinds.push_back("channel");
        } else if (const auto* stream = dynamic_cast<const command::StreamInfo*>(message.get())) {
            kinds.push_back("stream " + stream->name());
        } else if (const auto* p = dynamic_cast<const command::MediaPacket*>(message.get())) {
            kinds.push_back("packet " + p->stream()->name() + " " + std::to_string(p->dts()));
        }
    }
    // Each description comes just before the first packet of its stream, and the packets keep the
    // order in which they were posted. The last one needs no announcement, as "a" is known by
    // then.
    EXPECT_EQ(kinds, (std::vector<std::string>{"channel", "stream a", "packet a 10", "stream v", "packet v 20",
                                               "packet a 30"}));
}

}  // namespace
}  // namespace zq::vornik::lumora
