/*
 * Runs the decoder as a filter on generated AAC files, hand-made PCM packets and garbage, and
 * checks the descriptions, sample bytes, timestamps and stream ends that a recorder behind it
 * receives. Messages are handled asynchronously, so a test posts its input through DecoderRig and
 * reads results only after finish has drained both filters. Cases that must end the process run in
 * a child, where exit code 7 means that it survived.
 */
#include "codec/av_audio_decoder.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "codec/testing/audio_media.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zq::vornik::lumora {
namespace {

using testing::DemuxedAudio;
using testing::of_type;
using testing::Recorder;

// Connects a recorder behind the decoder under test. Members with initialisers are ready before
// the constructor body runs, so the recorder and the counter can be used there. The signal
// callback keeps this, so a rig has to stay where it was made.
struct DecoderRig {
    explicit DecoderRig(boost::shared_ptr<AVAudioDecoder> made) : decoder(std::move(made)) {
        decoder->set_name("adec");
        decoder->connect(recorder);
        // Receivers skip a message they had before, so a channel sent again
        // is only seen on the output itself.
        decoder->output_signal().connect([this](const MessageBase* message) {
            if (dynamic_cast<const command::Channel*>(message)) ++channels_sent;
        });
    }
    void post(const MessagePtr& message) { decoder->post(message); }
    // Waits until the decoder and then the recorder handled everything.
    std::vector<MessagePtr> finish() {
        // The decoder goes first: whatever it sends while finishing must be in the recorder's
        // queue before that one is drained.
        testing::drain(decoder);
        testing::drain(recorder);
        return recorder->seen();
    }
    // Plays a stream in pipeline order: channel, description, packets, end. With end set to false
    // the decoder stays open and is not drained.
    std::vector<MessagePtr> run(const DemuxedAudio& audio, bool end = true) {
        post(MessagePtr(audio.channel));
        post(MessagePtr(audio.info));
        for (const auto& packet : audio.packets) post(MessagePtr(packet));
        if (end) post(MessagePtr(new command::EndOfStream(audio.info)));
        return finish();
    }
    boost::shared_ptr<AVAudioDecoder> decoder;
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
    // Atomic because the callback counts while the decoder handles messages, away from the thread
    // that reads it in the test.
    std::atomic<int> channels_sent{0};
};

boost::shared_ptr<AVAudioDecoder> make_decoder(bool check = false, int threshold = 10) {
    return boost::make_shared<AVAudioDecoder>(check, threshold);
}

std::vector<boost::intrusive_ptr<const command::MediaPacketImpl>> raw_packets(
    const std::vector<MessagePtr>& seen) {
    return of_type<command::MediaPacketImpl>(seen);
}

// The media files are made once and shared by the tests of the suite, which only read them.
class AVAudioDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testing::TempDir;
        testing::make_audio(dir->file("stereo.m4a"), "-c:a aac -ac 2 -b:a 64k");
        testing::make_audio(dir->file("stereo.aac"), "-c:a aac -ac 2 -b:a 64k -f adts");
        // This is the reference for the decoded size. Only its length is used, since the file
        // holds interleaved floats and the decoder sends planar ones; both take 4 bytes per sample
        // and channel.
        testing::run("ffmpeg -nostdin -y -loglevel error -i '" + dir->file("stereo.m4a") +
                     "' -f f32le -c:a pcm_f32le '" + dir->file("stereo.f32") + "'");
    }
    static void TearDownTestSuite() { delete dir; }
    static testing::TempDir* dir;
};
testing::TempDir* AVAudioDecoderTest::dir = nullptr;

// The decoder name comes from the stream, or from the configured name,
// where encoder names of the same codec mean its decoder.
TEST_F(AVAudioDecoderTest, DecodesEverySampleWithContinuousTimestamps) {
    const auto expected_bytes = std::filesystem::file_size(dir->file("stereo.f32"));
    for (const std::string codec_name : {"", "aac", "libfaac", "faac"}) {
        SCOPED_TRACE(codec_name);
        const DemuxedAudio audio = testing::demux_audio(dir->file("stereo.m4a"));
        DecoderRig rig(make_decoder());
        rig.decoder->codec_name = codec_name;
        const auto seen = rig.run(audio);

        const auto infos = of_type<command::AudioStreamInfo>(seen);
        ASSERT_EQ(infos.size(), 1u);
        const auto& info = *infos[0];
        EXPECT_EQ(info.name(), "adec");
        EXPECT_EQ(info.codec(), "");
        EXPECT_EQ(info.freq(), 44100);
        EXPECT_EQ(info.layout(), static_cast<std::uint64_t>(AV_CH_LAYOUT_STEREO));
        EXPECT_EQ(info.sample_fmt(), AV_SAMPLE_FMT_FLTP);
        EXPECT_EQ(info.bitrate(), 44100u * 2 * 4);
        EXPECT_EQ(info.time_base(), audio.info->time_base());
        EXPECT_EQ(rig.channels_sent, 1);

        const auto packets = raw_packets(seen);
        ASSERT_FALSE(packets.empty());
        std::uint64_t bytes = 0;
        // Starting from the first packet's own time keeps the test independent of where the stream
        // begins; after that each packet must start exactly where the previous one ended.
        std::int64_t expected_dts = packets[0]->dts();
        const boost::rational<int> tb = info.time_base();
        for (const auto& packet : packets) {
            // Checks identity, not equality: a filter such as AVAudioDecoder picks its packets by
            // the description object.
            EXPECT_EQ(packet->stream().get(), infos[0].get());
            EXPECT_TRUE(packet->is_keyframe());
            EXPECT_EQ(packet->pts_offset(), 0);
            EXPECT_EQ(packet->dts(), expected_dts);
            // Two channels of 4-byte floats: 8192 bytes are 1024 samples, which in a time base of
            // 1/44100 move the expected time by 1024.
            const std::uint64_t samples = packet->data().size() / (2 * 4);
            expected_dts +=
                static_cast<std::int64_t>(samples) * tb.denominator() / (tb.numerator() * 44100);
            bytes += packet->data().size();
        }
        // A smaller total would mean samples lost at the opening or while draining at the end.
        EXPECT_EQ(bytes, expected_bytes);
        const auto ends = of_type<command::EndOfStream>(seen);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0]->stream().get(), infos[0].get());
    }
}

TEST_F(AVAudioDecoderTest, PacketsThatCannotOpenADecoderAreDropped) {
    const DemuxedAudio audio = testing::demux_audio(dir->file("stereo.m4a"));
    // The same media under another name, so that input_name is what keeps this stream out.
    const DemuxedAudio other = testing::demux_audio(dir->file("stereo.m4a"), "other");
    DecoderRig rig(make_decoder());
    rig.decoder->input_name = "audio";
    // Before any description, a description of another name, and a packet
    // that is not a key frame: nothing comes out.
    rig.post(MessagePtr(audio.packets[0]));
    rig.post(MessagePtr(other.info));
    rig.post(MessagePtr(other.packets[0]));
    rig.post(MessagePtr(audio.info));
    // The stream now matches, so the missing key flag alone must keep the decoder closed. The
    // packet is used up by this, which is why the opening below takes the next one.
    audio.packets[0]->packet->flags &= ~AV_PKT_FLAG_KEY;
    rig.post(MessagePtr(audio.packets[0]));
    EXPECT_TRUE(rig.finish().empty());
    // The next key frame of the selected stream opens the decoder.
    rig.post(MessagePtr(audio.packets[1]));
    const auto seen = rig.finish();
    ASSERT_EQ(of_type<command::AudioStreamInfo>(seen).size(), 1u);
    EXPECT_EQ(of_type<command::AudioStreamInfo>(seen)[0]->name(), "adec");
}

// There are three openings: at the first key frame, at the one after the Stop, and at the one
// after a new description. Each sends the channel and a description of its own, while the Stop
// itself is not passed on.
TEST_F(AVAudioDecoderTest, EveryOpeningAnnouncesTheChannelAndANewDescription) {
    const DemuxedAudio audio = testing::demux_audio(dir->file("stereo.m4a"));
    DecoderRig rig(make_decoder());
    rig.post(MessagePtr(audio.info));
    rig.post(MessagePtr(audio.packets[0]));
    rig.post(MessagePtr(new command::Stop(audio.channel)));
    rig.post(MessagePtr(audio.packets[1]));
    // A new description of the same stream (a message is delivered once).
    const DemuxedAudio again = testing::demux_audio(dir->file("stereo.m4a"));
    rig.post(MessagePtr(again.info));
    rig.post(MessagePtr(again.packets[0]));
    const auto seen = rig.finish();
    EXPECT_EQ(rig.channels_sent, 3);
    EXPECT_EQ(of_type<command::AudioStreamInfo>(seen).size(), 3u);
    EXPECT_TRUE(of_type<command::Stop>(seen).empty());
}

// A stream whose description claims another rate than its samples have.
TEST_F(AVAudioDecoderTest, TheChangeCheckRepublishesWhatTheFramesCarry) {
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        // The last argument puts 48000 into the description. ADTS headers carry the real rate in
        // the packets, so the decoded frames still come out at 44100.
        const DemuxedAudio audio = testing::demux_audio(dir->file("stereo.aac"), "audio", 48000);
        DecoderRig rig(make_decoder(check));
        const auto infos = of_type<command::AudioStreamInfo>(rig.run(audio));
        // The opening publishes the claimed rate before any frame exists. With the check on, the
        // first frame differs and adds one more description; the frames after it match that one,
        // so there is no third.
        ASSERT_EQ(infos.size(), check ? 2u : 1u);
        EXPECT_EQ(infos[0]->freq(), 48000);
        if (check) {
            EXPECT_EQ(infos[1]->freq(), 44100);
            EXPECT_EQ(infos[1]->layout(), static_cast<std::uint64_t>(AV_CH_LAYOUT_STEREO));
        }
    }
}

// Raw PCM in packets of our own: frames take the packet time, and packets
// without one take the time predicted from the samples before them; an
// earlier packet keeps its own time, and the prediction follows it. The
// rescale is 64-bit: 48000 samples at 8000 Hz in 1/90000 is 540000.
TEST(AVAudioDecoderTimestamps, MissingTimesArePredictedAndGapsFollowed) {
    // One run: packets of this many mono 16-bit samples, their dts in time_base, and the times
    // expected on the decoded packets.
    struct Case {
        int samples;
        boost::rational<int> time_base;
        std::vector<std::int64_t> dts;
        std::vector<std::int64_t> expected;
    };
    const std::int64_t none = AV_NOPTS_VALUE;
    // In the first row 400 samples are 400 ticks, so 1000 leads to 1400 and 1800, and 5000 is a
    // gap after the expected 2200. In the second they are 4500 ticks; 100 lies before the expected
    // 13500 but is kept, and the next frame follows at 4600. In the third the product 48000 *
    // 90000 does not fit in 32 bits.
    const std::vector<Case> cases = {
        {400, {1, 8000}, {1000, none, none, 5000, none}, {1000, 1400, 1800, 5000, 5400}},
        {400, {1, 90000}, {0, none, 9000, 100, none}, {0, 4500, 9000, 100, 4600}},
        {48000, {1, 90000}, {0, none, none}, {0, 540000, 1080000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        command::ChannelPtr channel(new command::ChannelImpl("channel"));
        command::AudioStreamInfoPtr info(
            new command::AudioStreamInfoImpl(channel, "pcm", "pcm_s16le", 16000, c.time_base, "",
                                             8000, AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16));
        DecoderRig rig(make_decoder());
        rig.post(MessagePtr(info));
        for (std::size_t i = 0; i < c.dts.size(); ++i) {
            const std::size_t size = static_cast<std::size_t>(c.samples) * 2;
            command::MediaPacketImplPtr packet(
                new command::MediaPacketImpl(info, size, c.dts[i], true, 0));
            // Each packet is filled with its own number, so the first and last bytes of the output
            // show which packet the samples came from.
            std::memset(packet->mutable_data(), static_cast<int>(i + 1), size);
            rig.post(MessagePtr(packet));
        }
        // No end of stream is needed here, as the PCM decoder holds no frames back.
        const auto packets = raw_packets(rig.finish());
        ASSERT_EQ(packets.size(), c.expected.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i]->dts(), c.expected[i]) << i;
            ASSERT_EQ(packets[i]->data().size(), static_cast<std::size_t>(c.samples) * 2);
            EXPECT_EQ(packets[i]->data()[0], i + 1);
            EXPECT_EQ(packets[i]->data().back(), i + 1);
        }
    }
}

// A zero rate in the description cannot divide: the prediction stays at the
// frame's own time instead of crashing.
TEST(AVAudioDecoderTimestamps, AZeroTimeBaseNumeratorGivesNoDuration) {
    command::ChannelPtr channel(new command::ChannelImpl("channel"));
    command::AudioStreamInfoPtr info(
        new command::AudioStreamInfoImpl(channel, "pcm", "pcm_s16le", 16000, {0, 1}, "", 8000,
                                         AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16));
    DecoderRig rig(make_decoder());
    rig.post(MessagePtr(info));
    // 200 bytes are 100 samples, yet with a numerator of 0 their duration counts as 0, so the
    // packet without a time gets 7 again.
    for (const std::int64_t dts : {std::int64_t{7}, std::int64_t{AV_NOPTS_VALUE}})
        rig.post(MessagePtr(new command::MediaPacketImpl(info, 200, dts, true, 0)));
    const auto packets = raw_packets(rig.finish());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->dts(), 7);
    EXPECT_EQ(packets[1]->dts(), 7);
}

// Garbage for a decoder without configuration fails in the send.
DemuxedAudio garbage_aac(int count) {
    DemuxedAudio audio;
    audio.channel = new command::ChannelImpl("channel");
    audio.info = new command::AudioStreamInfoImpl(audio.channel, "audio", "aac", 0, {1, 44100}, "",
                                                  44100, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP);
    for (int i = 0; i < count; ++i) {
        AVMediaPktPtr packet(new AVMediaPkt);
        av_new_packet(packet->packet, 64);
        std::memset(packet->packet->data, 0xff, 64);
        // An AAC frame usually holds 1024 samples, so in a time base of 1/44100 these times follow
        // each other without gaps.
        packet->packet->pts = packet->packet->dts = i * 1024;
        // Without the key flag the decoder would not open, no send would be tried and no error
        // counted.
        packet->packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_info = audio.info;
        audio.packets.push_back(packet);
    }
    return audio;
}

// Three bad packets meet a threshold of 3. The child runs the check itself instead of waiting for
// the timer, and 1 is the code check_errors passes to fatal_exit.
TEST(AVAudioDecoderDeathTest, FailedSendsAtTheThresholdEndTheProcess) {
    // The threadsafe style starts the test program anew for the child, because a plain fork would
    // carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DecoderRig rig(make_decoder(false, 3));
            rig.run(garbage_aac(3), false);
            rig.decoder->check_errors();
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(AVAudioDecoderErrors, FailedSendsBelowTheThresholdAreSurvived) {
    DecoderRig rig(make_decoder(false, 4));
    rig.run(garbage_aac(3), false);
    rig.decoder->check_errors();
    // The window starts again: three more stay below the limit too.
    rig.run(garbage_aac(3), false);
    // Had the first check not cleared the count, it would stand at 6 here, above the limit of 4,
    // and the process would end.
    rig.decoder->check_errors();
    EXPECT_TRUE(raw_packets(rig.finish()).empty());
}

// The first case needs no packet: the check in the constructor already finds 0 errors at a
// threshold of 0.
TEST(AVAudioDecoderDeathTest, FatalStartsAndOpenings) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            make_decoder(false, 0);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "");
    // Looking up the configured name fails and make_context throws. The message names the codec of
    // the description, aac, and not the name that was looked up.
    EXPECT_EXIT(
        {
            DecoderRig rig(make_decoder());
            rig.decoder->codec_name = "no-such-decoder";
            rig.run(garbage_aac(1), false);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "Cannot find decoder for aac");
}

}  // namespace
}  // namespace zq::vornik::lumora
