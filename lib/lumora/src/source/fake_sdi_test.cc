/*
 * Checks the synthetic SDI source on two levels. The media functions get fixed inputs and are
 * compared with values worked out by hand; a FakeSDI is run with a Collector connected behind it,
 * and the tests read the messages that arrive there. Rig starts such a pair, wait_until blocks
 * until enough has arrived, and packets_of picks out one stream by name. Because the source works
 * on threads of its own, the tests wait for a condition or for the generators to end before they
 * compare.
 */
#include "source/fake_sdi.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/av_media_pkt.h"
#include "codec/testing/control_client.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"
#include "scte/scte104_message.h"
#include "source/fake_sdi_media.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora {
namespace {

using testing::of_type;

// The SCTE-104 timer goes to the main reactor, which is the reactor of the
// thread that asks first: this test's main thread, as in the engine.
class MainReactor : public ::testing::Environment {
public:
    // Googletest calls this before the first test, so no source thread can be the first to ask.
    void SetUp() override { utility::Reactor::instance(); }
};
::testing::Environment* const main_reactor = ::testing::AddGlobalTestEnvironment(new MainReactor);

// Keeps the first `limit` messages and drops the rest, so an unpaced source
// can run on without filling memory.
class Collector : public Filter {
public:
    explicit Collector(std::size_t limit) : limit_(limit) {}
    void default_handler(const MessageBase* message) override {
        std::lock_guard lock(mutex_);
        // Storing a MessagePtr keeps the message usable after this handler has returned.
        if (seen_.size() < limit_) seen_.emplace_back(message);
        arrived_.notify_all();
    }
    // Returns once `done` holds or the limit is reached, so a limit that is too small shows up as
    // a failed expectation and not as a hang. There is no timeout, so the source must be able to
    // meet one of the two. `done` runs with the mutex held and must not call back into the
    // collector. The result is a copy, which the test can read while messages keep arriving.
    std::vector<MessagePtr> wait_until(const std::function<bool(const std::vector<MessagePtr>&)>& done) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return done(seen_) || seen_.size() >= limit_; });
        return seen_;
    }
    std::vector<MessagePtr> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<MessagePtr> seen_;
};

// The packets of the streams called `name`, in order.
std::vector<command::MediaPacketPtr> packets_of(const std::vector<MessagePtr>& seen, const std::string& name) {
    std::vector<command::MediaPacketPtr> found;
    for (const auto& packet : of_type<command::MediaPacket>(seen))
        if (packet->stream()->name() == name) found.push_back(packet);
    return found;
}

// The condition is "at least": by the time the waiting thread wakes, more packets may have come
// in, so tests must not expect exactly `count`.
auto has_video_packets(std::size_t count) {
    return [count](const std::vector<MessagePtr>& seen) { return packets_of(seen, "video").size() >= count; };
}

// A 64 x 48 picture has rows of 128 bytes and 6144 bytes in all, numbers the tests below rely on.
// Other settings pass through unchanged.
FakeSdiSettings small(FakeSdiSettings settings = {}) {
    settings.width = 64;
    settings.height = 48;
    // Without live pacing the tests need not wait 40 ms for each frame.
    settings.emulate_live = false;
    return settings;
}

struct Rig {
    boost::shared_ptr<FakeSDI> source;
    boost::shared_ptr<Collector> collector;
    Rig(const FakeSdiSettings& settings, std::size_t limit)
        : source(boost::make_shared<FakeSDI>(settings)), collector(boost::make_shared<Collector>(limit)) {
        // Connected before the start is posted, or the channel and stream descriptions sent first
        // could be missed.
        source->connect(collector);
        source->post(command::shared_start_all());
    }
};

TEST(FakeSdiMediaTest, ConfigurationTexts) {
    EXPECT_DOUBLE_EQ(details::parse_chance("5%"), 0.05);
    EXPECT_DOUBLE_EQ(details::parse_chance("0.05"), 0.05);
    EXPECT_DOUBLE_EQ(details::parse_chance("100%"), 1.0);
    EXPECT_DOUBLE_EQ(details::parse_chance("25%abc"), 0.25);
    EXPECT_DOUBLE_EQ(details::parse_chance("-2"), -2.0);
    // In turn: nothing before the "%", a blank after the number, a blank before it, an exponent
    // without digits, and no number at all.
    for (const char* bad : {"%", "50 %", " 0.5", "1e", "abc"})
        EXPECT_THROW(details::parse_chance(bad), boost::bad_lexical_cast) << bad;

    // The doubled blank makes an empty piece, which is skipped; 3 modulo 2 is 1.
    EXPECT_EQ(details::parse_muted_channels("0  3", 2), (std::set<int>{0, 1}));
    EXPECT_EQ(details::parse_muted_channels(" 4 -1 ", 2), (std::set<int>{0, -1}));
    // Zero channels are accepted here because there is no number to reduce.
    EXPECT_EQ(details::parse_muted_channels("", 0), std::set<int>{});
    EXPECT_THROW(details::parse_muted_channels("1,2", 2), boost::bad_lexical_cast);
    EXPECT_THROW(details::parse_muted_channels("1\t2", 2), boost::bad_lexical_cast);
    EXPECT_THROW(details::parse_muted_channels("1", 0), std::invalid_argument);

    EXPECT_EQ(details::frame_step(1, 1000), 40);
    // 90000 / 25 is 3600 without a remainder; the next case, 1001 / 25 = 40.04, is rounded up.
    EXPECT_EQ(details::frame_step(1, 90000), 3600);
    EXPECT_EQ(details::frame_step(1, 1001), 41);
    EXPECT_THROW(details::frame_step(0, 1000), std::invalid_argument);

    EXPECT_EQ(details::subtitle_event(65000, 1000, {1, 1000}, "now"), "Dialogue: 0,0:1:5.00,0:1:6.00,Default,,0,0,0,,now");
    // The start is one hour and 90 units, which is 1 ms and disappears in two decimals; the end,
    // 0.501 s later, prints as 0.50.
    EXPECT_EQ(details::subtitle_event(3600 * 90000 + 90, 45000, {1, 90000}, "t"),
              "Dialogue: 0,1:0:0.00,1:0:0.50,Default,,0,0,0,,t");
}

TEST(FakeSdiMediaTest, PicturesAndTones) {
    const auto a = details::make_picture_set(200, 4, true, false);
    const auto b = details::make_picture_set(200, 4, false, true);
    ASSERT_EQ(a.size(), 25u);
    ASSERT_EQ(a[3].size(), 200u * 4 * 2);
    // A row of 200 pixels takes 400 bytes. The cast to an unsigned type matters, as char may be
    // signed and values from 128 up would turn negative.
    auto byte = [](const std::string& picture, int y, int offset) {
        return static_cast<int>(static_cast<std::uint8_t>(picture[y * 400 + offset]));
    };
    // Pair 2 (pixels 4 and 5) of row 2 in picture 3: U Y V Y.
    EXPECT_EQ(byte(a[3], 2, 8), (2 + 15 + 128) % 256);
    // Luma is column + row + 5 * picture: 4 + 2 + 15 = 21.
    EXPECT_EQ(byte(a[3], 2, 9), 4 + 2 + 15);
    EXPECT_EQ(byte(a[3], 2, 10), 128);
    EXPECT_EQ(byte(a[3], 2, 11), 5 + 2 + 15);
    EXPECT_EQ(byte(b[3], 2, 8), 128);
    EXPECT_EQ(byte(b[3], 2, 10), 2 + 12 + 128);
    // Interlaced: the odd row shows the next picture.
    EXPECT_EQ(byte(b[3], 1, 9), 4 + 1 + 20);
    // Row 1 takes index 4 instead of 3, so V is 2 + 4 * 4 + 128 = 146.
    EXPECT_EQ(byte(b[3], 1, 10), 2 + 16 + 128);
    // The black line at column 100.
    for (const int offset : {200, 201, 202, 203}) EXPECT_EQ(byte(a[3], 2, offset), offset % 2 ? 0 : 128);

    const auto tone = details::make_tone(500, 3, {1});
    ASSERT_EQ(tone.size(), 1920u * 3 * 2);
    const auto* samples = reinterpret_cast<const std::int16_t*>(tone.data());
    EXPECT_EQ(samples[0], 0);
    // One period of 500 Hz is 96 samples at 48 kHz, and three interleaved values make up each
    // sample time.
    EXPECT_EQ(samples[24 * 3], 15000);  // a quarter period of 500 Hz
    EXPECT_EQ(samples[24 * 3 + 2], 15000);
    for (int n = 0; n < 1920; ++n) ASSERT_EQ(samples[n * 3 + 1], 0);
}

TEST(FakeSdiTest, UnpacedSourcePublishesItsStreamsAndRisingTimestamps) {
    FakeSdiSettings settings = small();
    settings.audio_track_count = 2;
    // Channel 1 of 2 is muted, so each sound packet carries both a tone and a silent channel to
    // compare.
    settings.muted_channels = {1};
    Rig rig(settings, 2000);
    // The SCTE-104 description comes from the source's own thread, the rest
    // from the generator: their order is not fixed.
    const auto seen = rig.collector->wait_until([](const std::vector<MessagePtr>& s) {
        return has_video_packets(60)(s) && !of_type<command::DataStreamInfo>(s).empty();
    });

    const auto channels = of_type<command::Channel>(seen);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0]->name(), "fakesdi");
    const auto videos = of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0]->width(), 64);
    EXPECT_EQ(videos[0]->pix_fmt(), AV_PIX_FMT_UYVY422);
    // The aspect is 5:4 although 64 x 48 is 4:3, so it does not follow from the picture size.
    EXPECT_EQ(videos[0]->aspect(), boost::rational<int>(5, 4));
    EXPECT_EQ(videos[0]->fps(), boost::rational<int>(25, 1));
    // 6144 bytes per picture times 25 pictures make 153600.
    EXPECT_EQ(videos[0]->bitrate(), 64u * 48 * 2 * 25);
    // Compares pointers: the stream must refer to the very channel object that was published.
    EXPECT_EQ(videos[0]->channel(), channels[0]);
    const auto audios = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(audios.size(), 2u);
    EXPECT_EQ(audios[1]->name(), "audio#1");
    EXPECT_EQ(audios[0]->freq(), 48000);
    EXPECT_EQ(audios[0]->sample_fmt(), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(audios[0]->channel_count(), 2);
    const auto subtitles = of_type<command::SubtitleStreamInfo>(seen);
    ASSERT_EQ(subtitles.size(), 1u);
    EXPECT_EQ(subtitles[0]->codec(), "ass");
    EXPECT_EQ(subtitles[0]->metadata().at("language"), "rus");
    const auto data = of_type<command::DataStreamInfo>(seen);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]->codec(), "scte_104");
    // The data stream counts microseconds, while the video timestamps below count in steps of 40
    // per frame.
    EXPECT_EQ(data[0]->time_base(), boost::rational<int>(1, 1000000));
    ASSERT_NE(data[0]->codec_parameters(), nullptr);
    // The codec name is scte_104, yet the parameters carry FFmpeg's SCTE-35 id.
    EXPECT_EQ(data[0]->codec_parameters()->codec_id, AV_CODEC_ID_SCTE_35);

    const auto video = packets_of(seen, "video");
    for (std::size_t k = 0; k < video.size(); ++k) {
        // Consecutive multiples of 40 prove that no frame is missing and none is out of order.
        EXPECT_EQ(video[k]->dts(), static_cast<std::int64_t>(k) * 40);
        EXPECT_EQ(video[k]->data().size(), 64u * 48 * 2);
    }
    // Frames 0-24 show set B (chroma U neutral), 25-49 set A; row 1 of
    // picture 0 has U 129 in set A.
    EXPECT_EQ(video[0]->data()[128 + 4], 128);
    // Byte 128 + 4 is the U of the second pixel pair in row 1. The first pair lies on the black
    // line, where U is 128 in both sets and would show no difference.
    EXPECT_EQ(video[25]->data()[128 + 4], 129);
    const auto sound = packets_of(seen, "audio#1");
    // Packet 50 is read below, so at least 51 must be there.
    ASSERT_GE(sound.size(), 51u);
    // The largest absolute sample of one channel. Two channels of 16 bits make 4 bytes per sample
    // time, hence the division.
    auto peak = [](const command::MediaPacketPtr& packet, int channel) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(packet->data().data());
        int most = 0;
        for (std::size_t n = 0; n < packet->data().size() / 4; ++n) most = std::max(most, std::abs(samples[n * 2 + channel]));
        return most;
    };
    EXPECT_EQ(sound[0]->data().size(), 2u * 3840);
    EXPECT_GT(peak(sound[0], 0), 14000);
    EXPECT_EQ(peak(sound[0], 1), 0);
    // The tone sounds in frame 0 and again in frame 25, with silence in frame 1: a beep of 40 ms
    // at the start of the second.
    EXPECT_EQ(peak(sound[1], 0), 0);
    EXPECT_GT(peak(sound[25], 0), 14000);
    EXPECT_EQ(sound[50]->dts(), 2000);

    // One subtitle a second, its record owned by the packet alone.
    const auto text = packets_of(seen, "subtitle");
    ASSERT_GE(text.size(), 2u);
    // The packet data is an AVSubtitle record read in place, so `text` has to stay alive as long
    // as `record` is used.
    const auto* record = reinterpret_cast<const AVSubtitle*>(text[1]->data().data());
    ASSERT_EQ(record->num_rects, 1u);
    EXPECT_EQ(record->rects[0]->type, SUBTITLE_ASS);
    // Only the beginning is compared, since the line ends in the wall-clock text. rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(std::string(record->rects[0]->ass).rfind("Dialogue: 0,0:0:1.00,0:0:2.00,Default,,0,0,0,,", 0), 0u);
    EXPECT_EQ(record->end_display_time, 1000u);
    // Subtitle timestamps are in microseconds: the second subtitle starts at one second.
    EXPECT_EQ(text[1]->dts(), 1000000);
}

// With a drop chance of 1 the outcome is certain, so exact counts can be expected. Out of the
// frames 0 to 99, a stable_for of 1 lets 50 video packets through, and a stable_for of 0 lets 25
// audio packets through; the stream without faults keeps all 100.
TEST(FakeSdiTest, FaultsFollowTheStablePhase) {
    struct Case {
        const char* what;
        double video_drop, audio_drop;
        int stable_for;
        std::size_t video_packets_until_frame_100, audio_packets_until_frame_100;
    };
    for (const Case& c : {Case{"video", 1.0, 0.0, 1, 50, 100}, Case{"audio", 0.0, 1.0, 0, 100, 25}}) {
        FakeSdiSettings settings = small();
        settings.video_drop_chance = c.video_drop;
        settings.audio_drop_chance = c.audio_drop;
        settings.stable_for = c.stable_for;
        Rig rig(settings, 100000);
        // The subtitle comes last in its frame; the fifth one is frame 100's.
        const auto seen = rig.collector->wait_until(
            [](const std::vector<MessagePtr>& s) { return packets_of(s, "subtitle").size() >= 5; });
        // The unpaced source may have run past frame 100 by now, so packets are counted up to dts
        // 4000, which is 100 frames of 40.
        auto until_100 = [](const std::vector<command::MediaPacketPtr>& packets) {
            return std::count_if(packets.begin(), packets.end(), [](const auto& p) { return p->dts() < 4000; });
        };
        EXPECT_EQ(until_100(packets_of(seen, "video")), static_cast<long>(c.video_packets_until_frame_100)) << c.what;
        EXPECT_EQ(until_100(packets_of(seen, "audio#0")), static_cast<long>(c.audio_packets_until_frame_100)) << c.what;
        // Timestamps keep rising across dropped frames.
        EXPECT_EQ(packets_of(seen, "subtitle")[4]->dts(), 4000000) << c.what;
    }
}

// A disconnect chance of 1 must end the source right after its first 25 frames, and the exact
// counts show that nothing follows them.
TEST(FakeSdiTest, DisconnectEndsTheSourceAfterTheStablePhase) {
    FakeSdiSettings settings = small();
    settings.disconnect_chance = 1;
    Rig rig(settings, 1000);
    rig.collector->wait_until(has_video_packets(25));
    // First the generators have to finish, then the collector has to work off what is still
    // queued. Reading seen() earlier could miss the last packets.
    rig.source->wait_for_generators();
    testing::drain(rig.collector);
    const auto seen = rig.collector->seen();
    EXPECT_EQ(packets_of(seen, "video").size(), 25u);
    EXPECT_EQ(packets_of(seen, "audio#0").size(), 25u);
    EXPECT_EQ(packets_of(seen, "subtitle").size(), 1u);
}

TEST(FakeSdiTest, ScteTimestampsAndControlRequests) {
    FakeSdiSettings settings = small();
    settings.time_base_den = 90000;
    settings.start_ts = 90000;
    // This source is not started, so its timestamps change through the requests alone and can be
    // compared exactly.
    const auto source = boost::make_shared<FakeSDI>(settings);
    EXPECT_EQ(source->step(), 3600);
    EXPECT_EQ(source->subtitle_duration_ms(), 1000);
    auto collector = boost::make_shared<Collector>(10);
    source->connect(collector);

    const std::string answer = testing::control_request(*source, "GET", "/fake/sdi/get_ts");
    EXPECT_NE(answer.find("200 OK"), std::string::npos);
    EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos);
    // Both timestamps begin at start_ts.
    EXPECT_EQ(testing::body_of(answer), "video:    90000\naudio:    90000\ntimebase: 1/90000");

    struct Request {
        const char* path;
        const char* status;
        std::int64_t video, audio;
    };
    // The requests run in order on one source, so each row builds on the one before, and a refused
    // request must leave both values alone. -5 is refused as a value but accepted as a shift,
    // taking 5000 to 4995. "1x" is no number, so v is passed over while a=7 still takes effect.
    // The last shift would exceed the 64-bit range.
    const Request requests[] = {
        {"/fake/sdi/set_ts?v=5000", "200 OK", 5000, 90000},
        {"/fake/sdi/set_ts?v=-5", "400 Bad Request", 5000, 90000},
        {"/fake/sdi/set_ts?a=99999999999999999999", "400 Bad Request", 5000, 90000},
        {"/fake/sdi/shift_ts?v=-5&a=10", "200 OK", 4995, 90010},
        {"/fake/sdi/shift_ts?x=1", "400 Bad Request", 4995, 90010},
        {"/fake/sdi/set_ts?v=1x&a=7", "200 OK", 4995, 7},
        {"/fake/sdi/set_ts?v=9223372036854775807", "200 OK", INT64_MAX, 7},
        {"/fake/sdi/shift_ts?v=1", "400 Bad Request", INT64_MAX, 7},
    };
    for (const auto& r : requests) {
        EXPECT_NE(testing::control_request(*source, "GET", r.path).find(r.status), std::string::npos) << r.path;
        EXPECT_EQ(source->get_ts(), std::make_pair(r.video, r.audio)) << r.path;
    }
    EXPECT_NE(testing::control_request(*source, "GET", "/fake/sdi/nothing").find("404"), std::string::npos);

}

// small() changes just the size and the pacing, so the cue values expected at the end are the
// defaults of FakeSdiSettings.
TEST(FakeSdiTest, ScteMessageCarriesTheVideoTimeAndTheCueSettings) {
    FakeSdiSettings settings = small();
    settings.emulate_live = true;
    Rig rig(settings, 200);
    // The start was posted and not run on the spot, so the source's queue is worked off before a
    // message is requested.
    testing::drain(rig.source);
    rig.source->send_packet();
    const auto seen = rig.collector->wait_until(
        [](const std::vector<MessagePtr>& s) { return !packets_of(s, "data").empty(); });
    const auto data = packets_of(seen, "data");
    ASSERT_EQ(data.size(), 1u);
    const auto* packet = dynamic_cast<const AVMediaPkt*>(data[0].get());
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(packet->is_keyframe());
    EXPECT_EQ(packet->packet->pts, packet->packet->dts);
    // The message takes its time from a video frame: frames are 40 ms apart, which is 40000 in
    // microseconds.
    EXPECT_EQ(packet->packet->pts % 40000, 0);
    EXPECT_EQ(data[0]->stream()->codec(), "scte_104");
    // The payload is decoded again, so the test checks the fields a receiver would read.
    Scte104Message message(data[0]->data().data(), data[0]->data().size());
    message.decode();
    ASSERT_EQ(message.ops.size(), 1u);
    EXPECT_EQ(message.message_number, 0xAB);
    EXPECT_EQ(message.ops[0].pre_roll_time, 30000);
    EXPECT_EQ(message.ops[0].break_duration, 300);
    EXPECT_EQ(data[0]->data().size(), 30u);
}

}  // namespace
}  // namespace zq::vornik::lumora
