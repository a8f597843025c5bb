/*
 * Checks the views that answer questions about a stream from a decoded Stream record. The fixture
 * fills one message, and each test edits it through a pointer to its stream part, then builds
 * views around that same message. The video and subtitle views take the address of their media
 * part when they are built, so the part is created first and the view afterwards. The cases centre
 * on absent fields, ratios that an int cannot hold, repeated keys and the lifetime of the shared
 * record.
 */
#include "transport/pb_stream_info.h"

#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
}

#include "messages/channel.h"
#include "proto/mediaproto.pb.h"
#include "transport/pb_audio_stream_info.h"
#include "transport/pb_data_stream_info.h"
#include "transport/pb_subtitle_stream_info.h"
#include "transport/pb_video_stream_info.h"

namespace zq::vornik::lumora::command {
namespace {

// The record starts without a media part, which each test adds as it needs. part points into msg,
// so msg is declared ahead of it and is initialised first.
class PBStreamInfoTest : public ::testing::Test {
protected:
    PBStreamInfoTest() : msg(boost::make_shared<mediaproto::Msg>()), part(msg->mutable_stream()) {
        msg->set_type(mediaproto::Msg::Stream);
        part->set_id(3);
        part->set_codec("h264");
        part->set_bitrate(125000);
        part->set_tb_num(1);
        part->set_tb_den(90000);
        part->set_name("v");
        part->set_channel("main");
    }

    // Wraps the record as it stands at the call. A view made before the video part was added would
    // go on pointing at the schema's default instance.
    boost::intrusive_ptr<const PBVideoStreamInfo> video() { return new PBVideoStreamInfo(msg, channel); }
    boost::intrusive_ptr<const PBAudioStreamInfo> audio() { return new PBAudioStreamInfo(msg, channel); }

    ChannelPtr channel{new ChannelImpl("main")};
    boost::shared_ptr<mediaproto::Msg> msg;
    mediaproto::Stream* part;
};

TEST_F(PBStreamInfoTest, CommonAccessorsAnswerFromTheRecord) {
    auto* pair = part->add_metadata();
    pair->set_key("a");
    pair->set_value("1");
    pair = part->add_metadata();
    pair->set_key("b");
    pair->set_value("2");
    // The key "a" comes a second time with the value 3, and the map expected below keeps the first
    // value, 1.
    pair = part->add_metadata();
    pair->set_key("a");
    pair->set_value("3");
    part->set_extradata("\x01\x02\x03");
    const auto view = video();
    EXPECT_EQ(view->codec(), "h264");
    EXPECT_EQ(view->bitrate(), 125000u);
    EXPECT_EQ(view->time_base(), boost::rational<int>(1, 90000));
    EXPECT_EQ(view->name(), "v");
    EXPECT_EQ(view->channel(), channel);
    // A description answers stream() with itself, the same object and not an equal copy.
    EXPECT_EQ(view->stream().get(), view.get());
    EXPECT_EQ(view->hw_frames(), nullptr);
    EXPECT_EQ(view->codec_parameters(), nullptr);
    EXPECT_EQ(view->extradata().size(), 3u);
    EXPECT_EQ(view->metadata(), (StringMap{{"a", "1"}, {"b", "2"}}));
}

// An unset field gives a null data pointer and size 0. A field set to no bytes is checked by its
// size alone, so its pointer is left open.
TEST_F(PBStreamInfoTest, ExtradataAbsentIsNullPresentButEmptyIsSizeZero) {
    EXPECT_EQ(video()->extradata().data(), nullptr);
    EXPECT_EQ(video()->extradata().size(), 0u);
    part->set_extradata("");
    EXPECT_EQ(video()->extradata().size(), 0u);
}

TEST_F(PBStreamInfoTest, VideoFractionsAndPixelFormat) {
    auto* media = part->mutable_videomt();
    media->set_width(1920);
    media->set_height(1080);
    media->set_aspect_num(4);
    media->set_aspect_den(2);
    media->set_pix_fmt(mediaproto::NV12);
    // 0/1 reads as 25/1, and 30000/1001 has no common factor and stays as it is. 25/0 has no
    // value, and 1u << 31 is 2147483648, one above the largest int, so both must throw rather than
    // wrap. The throwing rows leave fps at its default, which is not compared.
    const struct {
        std::uint32_t num, den;
        bool throws;
        boost::rational<int> fps;
    } cases[] = {{0, 1, false, {25, 1}}, {30000, 1001, false, {30000, 1001}}, {25, 0, true, {}}, {1u << 31, 1, true, {}}};
    for (const auto& c : cases) {
        media->set_fps_num(c.num);
        media->set_fps_den(c.den);
        const auto view = video();
        if (c.throws) {
            EXPECT_THROW(view->fps(), boost::bad_rational) << c.num << "/" << c.den;
        } else {
            EXPECT_EQ(view->fps(), c.fps) << c.num << "/" << c.den;
        }
    }
    const auto view = video();
    EXPECT_EQ(view->width(), 1920);
    EXPECT_EQ(view->height(), 1080);
    // 4/2 comes back as 2/1, because boost::rational reduces to lowest terms.
    EXPECT_EQ(view->aspect(), boost::rational<int>(2, 1));
    EXPECT_EQ(view->pix_fmt(), AV_PIX_FMT_NV12);
}

TEST_F(PBStreamInfoTest, VideoWithoutMediaPartReadsSchemaDefaults) {
    const auto view = video();
    EXPECT_EQ(view->width(), 0);
    EXPECT_EQ(view->height(), 0);
    EXPECT_EQ(view->pix_fmt(), AV_PIX_FMT_YUV420P);
    // Reading the zero numerator as 25 does not help here: the denominator is unset too, and the
    // ratio is rejected.
    EXPECT_THROW(view->fps(), boost::bad_rational);
}

TEST_F(PBStreamInfoTest, TimeBaseOutOfRangeThrows) {
    part->set_tb_den(0);
    EXPECT_THROW(video()->time_base(), boost::bad_rational);
    // The denominator is made valid again, so that the second throw can come from the numerator
    // alone.
    part->set_tb_den(1);
    part->set_tb_num(1u << 31);
    EXPECT_THROW(video()->time_base(), boost::bad_rational);
}

TEST_F(PBStreamInfoTest, AudioLayoutFromNameOrChannelCount) {
    part->set_type(mediaproto::Stream::AUDIO);
    auto* media = part->mutable_audiomt();
    media->set_freq(48000);
    media->set_sample_fmt(mediaproto::AudioMediaType::FLTP);
    // A layout name wins over the channel count: "stereo" with 6 channels is still stereo. The
    // count decides when the name is empty, and an unknown name gives 0 instead of falling back to
    // the count. The expected mask for "sdi16" has its low 16 bits set, one per channel.
    const struct {
        const char* layout;
        std::uint32_t nchan;
        std::uint64_t expected;
    } cases[] = {
        {"sdi16", 2, 0xffff},
        {"", 2, AV_CH_LAYOUT_STEREO},
        {"", 6, AV_CH_LAYOUT_5POINT1_BACK},
        {"stereo", 6, AV_CH_LAYOUT_STEREO},
        {"no-such-layout", 2, 0},
    };
    for (const auto& c : cases) {
        media->set_layout(c.layout);
        media->set_nchan(c.nchan);
        EXPECT_EQ(audio()->layout(), c.expected) << "'" << c.layout << "' " << c.nchan;
    }
    const auto view = audio();
    EXPECT_EQ(view->freq(), 48000);
    EXPECT_EQ(view->sample_fmt(), AV_SAMPLE_FMT_FLTP);
    media->set_sample_fmt(mediaproto::AudioMediaType::S16);
    EXPECT_EQ(audio()->sample_fmt(), AV_SAMPLE_FMT_S16);
}

TEST_F(PBStreamInfoTest, SubtitleAndDataParts) {
    part->set_type(mediaproto::Stream::SUBTITLE);
    auto* subtitle = part->mutable_subtitlemt();
    subtitle->set_width(720);
    subtitle->set_height(576);
    const StreamInfoPtr without_header(new PBSubtitleStreamInfo(msg, channel));
    const auto* sub = static_cast<const PBSubtitleStreamInfo*>(without_header.get());
    EXPECT_EQ(sub->width(), 720);
    EXPECT_EQ(sub->height(), 576);
    EXPECT_EQ(sub->header().data(), nullptr);
    // Set after the first view has shown a null header; the next view reports these 13 characters.
    subtitle->set_header("[Script Info]");
    EXPECT_EQ(boost::intrusive_ptr<const PBSubtitleStreamInfo>(new PBSubtitleStreamInfo(msg, channel))->header().size(), 13u);

    part->set_type(mediaproto::Stream::DATA);
    auto* data = part->mutable_datamt();
    // "k" appears twice, and as with the metadata its first value is kept.
    for (const auto& [key, value] : {std::pair{"k", "first"}, std::pair{"j", "x"}, std::pair{"k", "second"}}) {
        auto* pair = data->add_info();
        pair->set_key(key);
        pair->set_value(value);
    }
    const boost::intrusive_ptr<const PBDataStreamInfo> view(new PBDataStreamInfo(msg, channel));
    EXPECT_EQ(view->info(), (StringMap{{"k", "first"}, {"j", "x"}}));
}

TEST_F(PBStreamInfoTest, EachViewDispatchesAsItsKind) {
    // One visitor takes all four kinds and adds a letter per call, so a view that reached the
    // wrong overload, or called it twice, would change the string.
    struct Kinds : HandlerBase, Handler<VideoStreamInfo>, Handler<AudioStreamInfo>, Handler<SubtitleStreamInfo>,
                   Handler<DataStreamInfo> {
        void handler(const VideoStreamInfo*) override { seen += "V"; }
        void handler(const AudioStreamInfo*) override { seen += "A"; }
        void handler(const SubtitleStreamInfo*) override { seen += "S"; }
        void handler(const DataStreamInfo*) override { seen += "D"; }
        std::string seen;
    } kinds;
    // The four views wrap the same record, so the kind comes from the class of the view and not
    // from the type stored in the record.
    const StreamInfoPtr views[] = {new PBVideoStreamInfo(msg, channel), new PBAudioStreamInfo(msg, channel),
                                   new PBSubtitleStreamInfo(msg, channel), new PBDataStreamInfo(msg, channel)};
    for (const auto& view : views) view->dispatch(&kinds);
    EXPECT_EQ(kinds.seen, "VASD");
}

TEST_F(PBStreamInfoTest, CodecParametersOnlyWhenTheRecordCarriesThem) {
    part->mutable_avparams()->set_codec_id(AV_CODEC_ID_H264);
    const auto view = video();
    ASSERT_NE(view->codec_parameters(), nullptr);
    EXPECT_EQ(view->codec_parameters()->codec_id, AV_CODEC_ID_H264);
    // Parameters that the record leaves out hold the values of a freshly allocated
    // AVCodecParameters: 0 for the width and -1 for the format.
    EXPECT_EQ(view->codec_parameters()->width, 0);
    EXPECT_EQ(view->codec_parameters()->format, -1);
}

TEST_F(PBStreamInfoTest, ViewsShareAndKeepTheRecord) {
    const boost::weak_ptr<const mediaproto::Msg> watch = msg;
    StreamInfoPtr first(new PBVideoStreamInfo(msg, channel));
    StreamInfoPtr second(new PBAudioStreamInfo(msg, channel));
    // The fixture gives up its share, and part is cleared because it points into a message the
    // fixture no longer keeps alive. The two views are then the remaining owners, and the record
    // must go with the second of them.
    msg.reset();
    part = nullptr;
    first.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(second->name(), "v");
    second.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(PBStreamInfoTest, PrintsInTheDescriptionTextForm) {
    auto* media = part->mutable_videomt();
    media->set_width(64);
    media->set_height(32);
    media->set_fps_num(25);
    media->set_fps_den(1);
    media->set_aspect_num(1);
    media->set_aspect_den(1);
    std::ostringstream text;
    video()->print(text);
    // rfind from position 0 returns 0 when the text starts with this prefix, so what follows the
    // size is not fixed here. The printed rate is eight times the stored one: 125000 * 8 =
    // 1000000.
    EXPECT_EQ(text.str().rfind("stream(V name=\"v\" codec=\"h264\" yuv420p bitrate=1000000 timebase=1/90000 64x32", 0), 0u)
        << text.str();
}

}  // namespace
}  // namespace zq::vornik::lumora::command
