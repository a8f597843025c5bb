/*
 * Drives AVVideoEncoder with real pictures through x264 and checks what it sends on. The suite
 * renders 25 small pictures once; each test then builds its own descriptions, posts pictures and
 * cues to an encoder, drains it and reads the messages out of the Recorder, in the order they were
 * sent. Key frames are checked twice: ffprobe tells which pictures of the written stream are key
 * frames, and the forced flag tells which of those came from cues. Times go in as multiples of
 * kTick and come out as packet pts in 1/25, so picture 5 goes in at 18000 and comes out as 5.
 */
#include "codec/av_video_encoder.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/av_media_pkt.h"
#include "codec/testing/codec_media.h"
#include "codec/testing/control_client.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"
#include "scte/scte35_test_vectors.h"
#include "scte/splice_info_section.h"

namespace zq::vornik::lumora {
namespace {

using testing::Recorder;

// yuv420p holds one full luma plane and two chroma planes of a quarter each: 3072 + 768 + 768 =
// 4608 bytes for 64x48.
constexpr std::size_t kPictureBytes = 64 * 48 * 3 / 2;
constexpr std::int64_t kTick = 3600;  // one picture at 25 fps in 1/90000

// The temporary directory and the rendered pictures are static and shared by the suite, while
// descriptions and recorder belong to one test. The tests need the ffmpeg and ffprobe programs as
// well as the libraries.
class AVVideoEncoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Rendering takes a process start, so it is done once for the suite. The pictures lie back
        // to back in one raw file, which lets picture() find number n at n * kPictureBytes.
        dir = new testing::TempDir;
        testing::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 "
                     "-frames:v 25 -f rawvideo -pix_fmt yuv420p '" +
                     dir->file("pictures.yuv") + "'");
        std::ifstream raw(dir->file("pictures.yuv"), std::ios::binary);
        pictures = new std::vector<char>((std::istreambuf_iterator<char>(raw)), {});
    }
    static void TearDownTestSuite() {
        delete pictures;
        delete dir;
    }

    // Makes new message objects for each test. One test also calls this by hand to start over
    // within its loop, so it must stay repeatable.
    void SetUp() override {
        channel = new command::ChannelImpl("channel");
        raw = new command::VideoStreamInfoImpl(channel, "video", "rawvideo", 0, {1, 90000}, "", 64,
                                               48, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P);
        cue_stream = new command::DataStreamInfoImpl(channel, "cues", "", 0, {1, 90000}, "", {});
    }

    // Returns an encoder that is already connected to the recorder. The connection comes before
    // any post, because tests rely on seeing the very first message the encoder sends.
    boost::shared_ptr<AVVideoEncoder> make_encoder(bool scte_in_duration = false) {
        auto encoder = boost::make_shared<AVVideoEncoder>("libx264", "", true, scte_in_duration);
        encoder->set_name("venc");
        // Key frames come only from our own forcing, not from x264's own
        // interval or scene cuts.
        encoder->set_option("x264-params", "keyint=1000:scenecut=0");
        encoder->connect(recorder);
        return encoder;
    }

    // Wraps one rendered picture as a raw packet with the given time. The index must stay below
    // 25, the number of rendered pictures. A size below kPictureBytes gives a truncated packet,
    // which is how a test makes one the encoder must refuse.
    MessagePtr picture(int index, std::int64_t dts, std::size_t size = kPictureBytes) const {
        boost::intrusive_ptr<command::MediaPacketImpl> packet(
            new command::MediaPacketImpl(raw, size, dts, true, 0));
        std::memcpy(packet->mutable_data(), pictures->data() + index * kPictureBytes,
                    std::min(size, kPictureBytes));
        return packet;
    }

    // Posts pictures first..last-1 timed index * kTick, then the end.
    void encode_pictures(const boost::shared_ptr<AVVideoEncoder>& encoder, int first, int last,
                         bool end = true) {
        // The packets refer to the raw member, so the encoder must have been given that same
        // description first. With end set to false the encoder keeps its state and a later call
        // can go on with the next pictures.
        for (int i = first; i < last; ++i) encoder->post(picture(i, i * kTick));
        if (end) encoder->post(MessagePtr(new command::EndOfStream(raw)));
        testing::drain(encoder, recorder);
    }

    // The encoded stream as ffprobe sees it: one "key_frame,pict_type" line
    // per picture, in picture order.
    std::vector<std::string> probe(const std::vector<MessagePtr>& seen) const {
        // Writes extradata first and then the packets in the order they were sent. With a global
        // header the parameter sets are only in the description, and ffprobe could not decode the
        // pictures without them. Only the first description is used, and at(0) throws if the
        // encoder sent none.
        std::ofstream out(dir->file("out.h264"), std::ios::binary | std::ios::trunc);
        const auto described = testing::of_type<command::VideoStreamInfo>(seen);
        const auto extradata = described.at(0)->extradata();
        out.write(reinterpret_cast<const char*>(extradata.data()), extradata.size());
        for (const auto& packet : testing::of_type<AVMediaPkt>(seen))
            out.write(reinterpret_cast<const char*>(packet->data().data()), packet->data().size());
        // Closed before ffprobe starts, since data still in the stream's buffer would be missing
        // from the file.
        out.close();
        std::istringstream lines(testing::capture(
            "ffprobe -v error -show_entries frame=key_frame,pict_type -of csv=p=0 '" +
            dir->file("out.h264") + "'"));
        std::vector<std::string> frames;
        // The first picture's side data comes out as an empty line.
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) frames.push_back(line);
        return frames;
    }

    // Gives the positions of the lines that begin with "1,". These are picture numbers because
    // ffprobe lists the frames in picture order: the lines "1,I", "0,P", "1,I" give 0 and 2.
    static std::vector<int> key_pictures(const std::vector<std::string>& frames) {
        std::vector<int> keys;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].rfind("1,", 0) == 0) keys.push_back(static_cast<int>(i));
        return keys;
    }

    // Gives the pts of the packets flagged as forced by a cue, in the order they were sent. That
    // is coding order, and the values count pictures in the encoder's 1/25 time base.
    static std::vector<std::int64_t> forced_pts(const std::vector<MessagePtr>& seen) {
        std::vector<std::int64_t> forced;
        for (const auto& packet : testing::of_type<AVMediaPkt>(seen))
            if (packet->is_forced_keyframe()) forced.push_back(packet->packet->pts);
        return forced;
    }

    static testing::TempDir* dir;
    static std::vector<char>* pictures;
    command::ChannelPtr channel;
    command::VideoStreamInfoPtr raw;
    command::StreamInfoPtr cue_stream;
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
};

testing::TempDir* AVVideoEncoderTest::dir = nullptr;
std::vector<char>* AVVideoEncoderTest::pictures = nullptr;

// With a gop of 10, pictures 0, 10 and 20 of the 25 must be key frames. x264 itself is set to an
// interval of 1000, so 10 and 20 can only come from the encoder's own counting.
TEST_F(AVVideoEncoderTest, ForcedGopGivesKeyFramesAtTheInterval) {
    auto encoder = make_encoder();
    encoder->set_option("gop", "10");
    encoder->post(MessagePtr(raw));
    encode_pictures(encoder, 0, 25);
    const auto seen = recorder->seen();

    // The cut-mark stream, the channel, the description, then the media.
    ASSERT_GE(seen.size(), 5u);
    // The positions matter here: a receiver has to know the channel before the description, and
    // the description before the first packet.
    const auto* data = dynamic_cast<const command::DataStreamInfo*>(seen[0].get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name(), "venc.data");
    EXPECT_EQ(seen[1], MessagePtr(channel));
    const auto* info = dynamic_cast<const command::VideoStreamInfo*>(seen[2].get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name(), "venc");
    EXPECT_EQ(info->codec(), "libx264");
    // The published time base is one picture, not the 1/90000 of the input, which is why packet
    // times below are plain picture numbers.
    EXPECT_EQ(info->time_base(), boost::rational<int>(1, 25));
    EXPECT_EQ(info->width(), 64);
    EXPECT_EQ(info->height(), 48);
    EXPECT_FALSE(info->extradata().empty());
    ASSERT_NE(info->codec_parameters(), nullptr);
    EXPECT_EQ(info->codec_parameters()->codec_id, AV_CODEC_ID_H264);

    // The end must be the last message, after the packets x264 held back for reordering. It names
    // the published stream, not the raw one that was posted.
    const auto ends = testing::of_type<command::EndOfStream>(seen);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(seen.back(), MessagePtr(ends[0]));
    EXPECT_EQ(ends[0]->stream().get(), static_cast<const command::StreamInfo*>(info));

    const auto packets = testing::of_type<AVMediaPkt>(seen);
    // All 25 pictures must come out. A missing flush at the end would show up here as a lower
    // count, because x264 delays its output.
    ASSERT_EQ(packets.size(), 25u);
    for (const auto& packet : packets) EXPECT_EQ(packet->stream().get(), info);

    const auto frames = probe(seen);
    ASSERT_EQ(frames.size(), 25u);
    EXPECT_EQ(key_pictures(frames), (std::vector<int>{0, 10, 20}));
    // Interval key frames are not cue key frames.
    EXPECT_TRUE(forced_pts(seen).empty());

    // A first timestamp of 0 counts as not recorded: the next one is
    // announced as well.
    const auto syncs = testing::of_type<command::TimeSync>(seen);
    // The first two pictures are timed 0 and 3600, so both are announced, and the third no longer
    // is.
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0]->pts, 0);
    EXPECT_EQ(syncs[1]->pts, kTick);
    EXPECT_EQ(syncs[1]->channel(), channel);
}

// A cue takes effect at the first picture that is not before it. The one at 48600 lies between
// pictures 13 (46800) and 14 (50400), so it forces 14. Both cues are posted before any picture and
// wait in the encoder's map until their time comes.
TEST_F(AVVideoEncoderTest, CuesForceKeyFramesWithCutMarksAtTheirPictures) {
    auto encoder = make_encoder();
    encoder->post(MessagePtr(raw));
    // Exactly at picture 5, and between pictures 13 and 14.
    encoder->post(MessagePtr(new command::DtmfCue(cue_stream, 5 * kTick, true, "123")));
    encoder->post(MessagePtr(new command::CutCue(cue_stream, 13 * kTick + kTick / 2, false)));
    encode_pictures(encoder, 0, 25);
    const auto seen = recorder->seen();

    // A mark carries the time of the picture it was applied to, not that of the cue: 50400 for the
    // second one. The DTMF digits pass through unchanged, and a plain cut has no payload.
    const auto marks = testing::of_type<command::CutCue>(seen);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0]->time(), 5 * kTick);
    EXPECT_TRUE(marks[0]->out());
    EXPECT_EQ(std::string(marks[0]->data().begin(), marks[0]->data().end()), "123");
    EXPECT_EQ(marks[1]->time(), 14 * kTick);
    EXPECT_FALSE(marks[1]->out());
    EXPECT_TRUE(marks[1]->data().empty());
    EXPECT_EQ(marks[0]->stream()->name(), "venc.data");

    // B-frames reorder the packets; the flags still land on the pictures.
    EXPECT_EQ(key_pictures(probe(seen)), (std::vector<int>{0, 5, 14}));
    EXPECT_EQ(forced_pts(seen), (std::vector<std::int64_t>{5, 14}));
}

std::vector<std::uint8_t> out_section_bytes() {
    // splice_insert: event 42, out of network, program splice, with
    // duration; pts_time 18000 (picture 5), break of 36000 with auto-return,
    // unique_program_id 7, avail 1 of 2.
    return test_vectors::make_section(
        5, "0000002A 7F EF FE00004650 FE00008CA0 0007 01 02", "");
}

// The constructor only takes the size of the section, so the bytes are copied in afterwards. The
// time and duration given here are the cue's own and should agree with those inside the section,
// as the encoder reads both: the cue's to place the marks, the section's to compute the pts_time
// of the return.
MessagePtr scte35_cue(const command::StreamInfoPtr& stream, const std::vector<std::uint8_t>& bytes,
                      std::int64_t time, std::int64_t duration) {
    boost::intrusive_ptr<command::Scte35Cue> cue(
        new command::Scte35Cue(stream, time, duration, bytes.size(), true, false, true, {}));
    std::memcpy(cue->mutable_section(), bytes.data(), bytes.size());
    return cue;
}

// The out cue starts at 18000 and lasts 36000, so the encoder must add a return at 54000, which is
// picture 15. No second cue is posted; the return comes from the auto-return flag in the section
// alone.
TEST_F(AVVideoEncoderTest, AutoReturnBreakSchedulesItsReturnFromTheTemplate) {
    auto encoder = make_encoder();
    encoder->post(MessagePtr(raw));
    const auto out = out_section_bytes();
    encoder->post(scte35_cue(cue_stream, out, 5 * kTick, 10 * kTick));
    encode_pictures(encoder, 0, 25);
    const auto seen = recorder->seen();

    // Cue and input share the time base 1/90000, so the out section is passed on byte for byte
    // instead of being written again with new times.
    const auto marks = testing::of_type<command::CutCue>(seen);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0]->time(), 5 * kTick);
    EXPECT_TRUE(marks[0]->out());
    EXPECT_EQ(marks[0]->duration(), 10 * kTick);
    EXPECT_EQ(std::vector<std::uint8_t>(marks[0]->data().begin(), marks[0]->data().end()), out);

    // The return has the opposite direction and a duration of 0, so it does not announce a further
    // break.
    EXPECT_EQ(marks[1]->time(), 15 * kTick);
    EXPECT_FALSE(marks[1]->out());
    EXPECT_EQ(marks[1]->duration(), 0);
    // The payload is decoded again to prove it is a complete section. Event, program and time were
    // written into a finished template, so the CRC only matches if it was computed anew after the
    // changes.
    SpliceInfoSection back(marks[1]->data().data(), marks[1]->data().size());
    ASSERT_EQ(back.decode(), std::nullopt);
    EXPECT_TRUE(back.crc_32_matches());
    EXPECT_EQ(back.splice_command_type, SpliceInfoSection::kSpliceInsert);
    EXPECT_EQ(back.splice_insert.splice_event_id, 42u);
    EXPECT_EQ(back.splice_insert.unique_program_id, 7u);
    EXPECT_EQ(back.splice_insert.out_of_network_indicator, 0);
    // The return's time is the out section's pts_time plus its break duration: 54000.
    EXPECT_EQ(back.splice_insert.splice_time.pts_time, 18000u + 36000u);
    // The rest is the template's.
    EXPECT_EQ(back.splice_insert.duration_flag, 0);
    EXPECT_EQ(back.splice_insert.avail_num, 16);
    EXPECT_EQ(back.splice_insert.avails_expected, 255);

    EXPECT_EQ(key_pictures(probe(seen)), (std::vector<int>{0, 5, 15}));
    EXPECT_EQ(forced_pts(seen), (std::vector<std::int64_t>{5, 15}));
}

// With scte_in_duration set, the return is built from the out section itself instead of the
// template. The break duration of 36000 and avail 1 therefore survive, while the direction and the
// auto-return flag are cleared and the time moves to 54000. Twenty pictures are enough to get past
// picture 15.
TEST_F(AVVideoEncoderTest, ReturnFromTheOutSectionKeepsItsBreak) {
    auto encoder = make_encoder(true);
    encoder->post(MessagePtr(raw));
    encoder->post(scte35_cue(cue_stream, out_section_bytes(), 5 * kTick, 10 * kTick));
    encode_pictures(encoder, 0, 20);
    const auto marks = testing::of_type<command::CutCue>(recorder->seen());
    ASSERT_EQ(marks.size(), 2u);
    SpliceInfoSection back(marks[1]->data().data(), marks[1]->data().size());
    ASSERT_EQ(back.decode(), std::nullopt);
    EXPECT_EQ(back.splice_insert.out_of_network_indicator, 0);
    EXPECT_EQ(back.splice_insert.break_duration.auto_return, 0);
    EXPECT_EQ(back.splice_insert.break_duration.duration, 36000u);
    EXPECT_EQ(back.splice_insert.avail_num, 1);
    EXPECT_EQ(back.splice_insert.splice_time.pts_time, 54000u);
}

// Only one mark may come out of three cues. The first cue still gets its own mark at picture 5,
// but no return at picture 15. The other two leave the handler before anything is put in the map.
TEST_F(AVVideoEncoderTest, CuesThatScheduleNothing) {
    // No auto-return; a time_signal; a section that does not decode.
    std::vector<std::uint8_t> no_return = out_section_bytes();
    // Differs from out_section_bytes() in one bit: FE has become 7E in front of the break
    // duration, which clears auto-return and leaves the duration at 36000.
    no_return = test_vectors::make_section(5, "0000002A 7F EF FE00004650 7E00008CA0 0007 01 02", "");
    const auto time_signal = test_vectors::make_section(6, "FE00004650", "");
    // Three bytes are too few for a section, so decoding reports an error and the cue is dropped
    // with a warning.
    const std::vector<std::uint8_t> broken{0xFC, 0x30, 0x05};

    auto encoder = make_encoder();
    encoder->post(MessagePtr(raw));
    encoder->post(scte35_cue(cue_stream, no_return, 5 * kTick, 10 * kTick));
    encoder->post(scte35_cue(cue_stream, time_signal, 7 * kTick, 0));
    encoder->post(scte35_cue(cue_stream, broken, 8 * kTick, 0));
    encode_pictures(encoder, 0, 20);
    const auto marks = testing::of_type<command::CutCue>(recorder->seen());
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->time(), 5 * kTick);
}

// The limit is 2 divided by the time base, 180000 ticks of 1/90000. A cue exactly that late is
// dropped and one tick less is kept. A cue at the last timestamp itself counts as 0 late.
TEST_F(AVVideoEncoderTest, LateCuesUpToTwoSecondsForceTheNextPicture) {
    // After picture 24 the last timestamp is 86400.
    const std::pair<std::int64_t, bool> cases[] = {
        {24 * kTick - 180000, false}, {24 * kTick - 179999, true}, {24 * kTick, true}};
    for (const auto& [time, kept] : cases) {
        // Each filter gets message objects of its own.
        SetUp();
        // A new recorder per case, so that marks of the case before are not counted again.
        recorder = boost::make_shared<Recorder>();
        auto encoder = make_encoder();
        encoder->post(MessagePtr(raw));
        // No end is posted, since the cue has to meet an encoder that is still running. The call
        // also drains, so all 25 pictures are handled and the last timestamp stands before the cue
        // is posted.
        encode_pictures(encoder, 0, 25, false);
        encoder->post(MessagePtr(new command::CutCue(cue_stream, time, true)));
        // One more picture is needed for the cue to act on. It is the first one after the cue, so
        // the mark takes its time, 90000, even though the cue was due earlier.
        encoder->post(picture(0, 25 * kTick));
        testing::drain(encoder, recorder);
        const auto marks = testing::of_type<command::CutCue>(recorder->seen());
        ASSERT_EQ(marks.size(), kept ? 1u : 0u) << time;
        if (kept) {
            EXPECT_EQ(marks[0]->time(), 25 * kTick);
        }
    }
}

// The cues for pictures 2, 3 and 4 arrive after picture 9. They are 5 to 7 pictures late, well
// within two seconds, so none is dropped. Each picture uses up one entry of the cue map, the
// earliest first, and so the three land on pictures 10, 11 and 12.
TEST_F(AVVideoEncoderTest, ThreeDueCuesTakeOnePictureEach) {
    auto encoder = make_encoder();
    encoder->post(MessagePtr(raw));
    encode_pictures(encoder, 0, 10, false);
    for (std::int64_t t : {2 * kTick, 3 * kTick, 4 * kTick})
        encoder->post(MessagePtr(new command::CutCue(cue_stream, t, true)));
    encode_pictures(encoder, 10, 25);
    const auto seen = recorder->seen();
    const auto marks = testing::of_type<command::CutCue>(seen);
    ASSERT_EQ(marks.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(marks[i]->time(), (10 + i) * kTick);
    EXPECT_EQ(key_pictures(probe(seen)), (std::vector<int>{0, 10, 11, 12}));
    EXPECT_EQ(forced_pts(seen), (std::vector<std::int64_t>{10, 11, 12}));
}

// Of the five pictures only those at kTick and 3 * kTick are encoded. The first one is timed 7 *
// kTick on purpose: had the encoder remembered its time, the later pictures would seem to run
// backwards and be refused too.
TEST_F(AVVideoEncoderTest, RawPicturesThatAreRefused) {
    auto encoder = make_encoder();
    // Before any description: nothing to encode with, nothing announced.
    encoder->post(picture(0, 7 * kTick));
    encoder->post(MessagePtr(raw));
    encoder->post(picture(1, kTick));
    encoder->post(picture(2, kTick));                 // not after the previous one
    encoder->post(picture(3, 2 * kTick, kPictureBytes - 1));  // one byte short
    encoder->post(picture(4, 3 * kTick));
    encoder->post(MessagePtr(new command::EndOfStream(raw)));
    testing::drain(encoder, recorder);
    const auto seen = recorder->seen();
    EXPECT_EQ(testing::of_type<AVMediaPkt>(seen).size(), 2u);
    // The first accepted time is 3600 and not 0, so it counts as recorded and only one sync is
    // sent, unlike in the test that starts at 0.
    const auto syncs = testing::of_type<command::TimeSync>(seen);
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0]->pts, kTick);
}

// Covers an end for a stream the encoder was not given, a repeated end, and a second description
// after the end.
TEST_F(AVVideoEncoderTest, EndsOfStreamAndNewDescriptions) {
    std::atomic<int> channels_sent{0};
    auto encoder = make_encoder();
    encoder->post(MessagePtr(raw));
    encode_pictures(encoder, 0, 5, false);
    // Same size, rate and format as raw, but another description, so its end must not finish the
    // running encoder.
    const command::VideoStreamInfoPtr other(new command::VideoStreamInfoImpl(
        channel, "other", "rawvideo", 0, {1, 90000}, "", 64, 48, {25, 1}, {1, 1},
        AV_PIX_FMT_YUV420P));
    encoder->post(MessagePtr(new command::EndOfStream(other)));
    testing::drain(encoder, recorder);
    EXPECT_TRUE(testing::of_type<command::EndOfStream>(recorder->seen()).empty());

    // Both ends are passed on, but the second finds nothing left to encode, so the packet count
    // stays at 5.
    encoder->post(MessagePtr(new command::EndOfStream(raw)));
    encoder->post(MessagePtr(new command::EndOfStream(raw)));
    testing::drain(encoder, recorder);
    auto seen = recorder->seen();
    EXPECT_EQ(testing::of_type<command::EndOfStream>(seen).size(), 2u);
    EXPECT_EQ(testing::of_type<AVMediaPkt>(seen).size(), 5u);

    // A new description opens a new encoder behind its channel; the data
    // stream is not published again. (A filter skips a message object it
    // had before, so the description is a new one.)
    raw = new command::VideoStreamInfoImpl(channel, "video", "rawvideo", 0, {1, 90000}, "", 64,
                                           48, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P);
    // Connected only now, so it counts the channel messages sent for the second description and
    // not the one sent for the first.
    encoder->output_signal().connect([&channels_sent](const MessageBase* message) {
        if (dynamic_cast<const command::Channel*>(message)) ++channels_sent;
    });
    encoder->post(MessagePtr(raw));
    encode_pictures(encoder, 5, 10);
    // The recorder has been collecting since the start: two descriptions and 5 + 5 packets, but
    // still one data stream.
    seen = recorder->seen();
    EXPECT_EQ(testing::of_type<command::DataStreamInfo>(seen).size(), 1u);
    EXPECT_EQ(channels_sent, 1);
    EXPECT_EQ(testing::of_type<command::VideoStreamInfo>(seen).size(), 2u);
    EXPECT_EQ(testing::of_type<AVMediaPkt>(seen).size(), 10u);
}

// With the global header off, extradata is empty and probe() writes nothing in front of the
// packets. ffprobe can then decode the three pictures only if the parameter sets are inside the
// packets.
TEST_F(AVVideoEncoderTest, GlobalHeaderOffPutsParameterSetsInTheStream) {
    auto encoder = make_encoder();
    encoder->set_option("global_header", "0");
    encoder->post(MessagePtr(raw));
    encode_pictures(encoder, 0, 3);
    const auto seen = recorder->seen();
    EXPECT_TRUE(testing::of_type<command::VideoStreamInfo>(seen).at(0)->extradata().empty());
    EXPECT_EQ(probe(seen).size(), 3u);
}

// The first picture comes as a decoded frame, so the raw packet between the two frames is refused.
// The pts 1 and 3 show that the middle picture is missing and that 3600 ticks became one picture.
TEST_F(AVVideoEncoderTest, FramesFixTheInputKind) {
    auto encoder = make_encoder();
    encoder->post(MessagePtr(raw));
    // The pixels are never filled in, as only the number and the times of the packets are checked.
    // Width, height and format must be set before av_frame_get_buffer(), which sizes the planes by
    // them.
    codec::FramePtr frame(av_frame_alloc());
    frame->width = 64;
    frame->height = 48;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    av_frame_make_writable(frame.get());
    frame->pts = kTick;
    encoder->post(MessagePtr(new command::MediaFrame(raw, frame.get())));
    encoder->post(picture(1, 2 * kTick));
    frame->pts = 3 * kTick;
    encoder->post(MessagePtr(new command::MediaFrame(raw, frame.get())));
    encoder->post(MessagePtr(new command::EndOfStream(raw)));
    testing::drain(encoder, recorder);
    const auto packets = testing::of_type<AVMediaPkt>(recorder->seen());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->packet->pts, 1);
    EXPECT_EQ(packets[1]->packet->pts, 3);
}

// Asks for the parameters before and after the encoder is opened. Where an option is set twice the
// first value stays, so "veryfast" is expected, and gop is left out because it is not handed to
// the codec.
TEST_F(AVVideoEncoderTest, ParamsAnswerTheCodecContextAsJson) {
    auto encoder = make_encoder();
    encoder->set_option("gop", "10");
    encoder->set_option("preset", "veryfast");
    encoder->set_option("preset", "slow");

    // Before any description only the settings are known.
    const std::string early = testing::control_request(*encoder, "GET", "/module/venc/params");
    ASSERT_EQ(early.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << early;
    boost::property_tree::ptree before;
    std::istringstream early_body(testing::body_of(early));
    boost::property_tree::read_json(early_body, before);
    EXPECT_EQ(before.get<std::string>("codec"), "libx264");
    EXPECT_FALSE(before.get_optional<std::string>("width"));

    encoder->post(MessagePtr(raw));
    // Drained first, so that the description has been handled and the codec context exists when
    // the request comes in.
    testing::drain(encoder, recorder);
    const std::string answer = testing::control_request(*encoder, "GET", "/module/venc/params");
    EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos) << answer;
    const std::string body = testing::body_of(answer);
    // Every value is a string, dotted keys are nested objects.
    EXPECT_NE(body.find("\"width\": \"64\""), std::string::npos) << body;
    // A property tree does not keep the JSON types, so get<int>() would accept 64 with or without
    // quotes. That is why the quotes are looked for in the raw text first.
    boost::property_tree::ptree params;
    std::istringstream in(body);
    boost::property_tree::read_json(in, params);
    EXPECT_EQ(params.get<std::string>("codec"), "libx264");
    EXPECT_EQ(params.get<int>("width"), 64);
    EXPECT_EQ(params.get<int>("height"), 48);
    EXPECT_EQ(params.get<int>("time_base.num"), 1);
    EXPECT_EQ(params.get<int>("time_base.den"), 25);
    EXPECT_EQ(params.get<int>("sample_aspect_ratio.num"), 1);
    EXPECT_EQ(params.get<int>("sample_aspect_ratio.den"), 1);
    EXPECT_EQ(params.get<int>("pix_fmt"), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(params.get<std::string>("preset"), "veryfast");
    EXPECT_EQ(params.get<std::string>("x264-params"), "keyint=1000:scenecut=0");
    EXPECT_FALSE(params.get_optional<std::string>("gop"));

    // A path below the module that is not known is answered with 404 and not with the parameters.
    const std::string other = testing::control_request(*encoder, "GET", "/module/venc/size");
    EXPECT_EQ(other.rfind("HTTP/1.1 404 Not found\r\n", 0), 0u) << other;
}

// The whole text must be a number: a unit behind it or a blank in front throws. A negative length
// is accepted and kept as it is.
TEST(AVVideoEncoderOptionsTest, GopAndRepeatedOptions) {
    AVVideoEncoder encoder("libx264", "", true, false);
    encoder.set_option("gop", "-4");
    EXPECT_EQ(encoder.gop_length(), -4);
    EXPECT_THROW(encoder.set_option("gop", "2s"), boost::bad_lexical_cast);
    EXPECT_THROW(encoder.set_option("gop", " 2"), boost::bad_lexical_cast);
}

// One way to make opening the encoder fail. Each case has one bad value and is valid otherwise, so
// the exit can be put down to that value.
struct OpeningFailure {
    const char* codec;
    const char* option_key;
    const char* option_value;
    const char* hwaccel;
    bool reuse;
};

std::string failure_name(const ::testing::TestParamInfo<OpeningFailure>& info) {
    // Matched to the cases by position, so a new case needs its name here at the same place.
    // Without one the index would run past the array.
    static const char* const names[] = {"UnknownEncoder", "GlobalHeaderWord", "UnknownPreset",
                                        "OwnDeviceOfUnknownType", "SharedDeviceOfUnknownType"};
    return names[info.index];
}

class AVVideoEncoderDeathTest : public ::testing::TestWithParam<OpeningFailure> {};

// Opening happens when the description is handled, and a failure there ends the process with code
// 1. The "threadsafe" style runs the test binary again for the child instead of only forking,
// which matters when other threads may exist.
TEST_P(AVVideoEncoderDeathTest, OpeningFailuresEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OpeningFailure& c = GetParam();
    // The block runs in the child. If opening succeeds, the child reaches _Exit(7) after draining,
    // and the wrong code fails the test. The empty pattern accepts whatever is written to stderr.
    EXPECT_EXIT(
        {
            auto channel = command::ChannelPtr(new command::ChannelImpl("c"));
            auto encoder = boost::make_shared<AVVideoEncoder>(c.codec, c.hwaccel, c.reuse, false);
            encoder->set_name("venc");
            encoder->set_option(c.option_key, c.option_value);
            encoder->post(MessagePtr(new command::VideoStreamInfoImpl(
                channel, "video", "rawvideo", 0, {1, 90000}, "", 64, 48, {25, 1}, {1, 1},
                AV_PIX_FMT_YUV420P)));
            testing::drain(encoder);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "")
        << c.codec << " " << c.option_value << " " << c.hwaccel;
}

// The last two cases name the same unknown device type, once with reuse off and once with it on,
// so both ways of getting a device are tried.
INSTANTIATE_TEST_SUITE_P(Cases, AVVideoEncoderDeathTest,
                         ::testing::Values(OpeningFailure{"no-such-encoder", "preset", "fast", "", true},
                                           OpeningFailure{"libx264", "global_header", "yes", "", true},
                                           OpeningFailure{"libx264", "preset", "no-such-preset", "", true},
                                           OpeningFailure{"libx264", "preset", "fast", "no-such-device", false},
                                           OpeningFailure{"libx264", "preset", "fast", "no-such-device", true}),
                         failure_name);

}  // namespace
}  // namespace zq::vornik::lumora
