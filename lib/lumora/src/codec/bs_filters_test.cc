/*
 * Exercises BSFilters from outside: stream descriptions, packets and ends are posted to it, and
 * the messages it sends on are collected by a recorder and compared with the input. A description
 * has to be posted before the packets that refer to it, since the filter finds a stream by the
 * description object they carry. Checks run on what finish() returns, after the posted work has
 * been drained. Real H.264 and AAC clips serve where a filter must parse the payload, and
 * hand-made packets where only sizes, timing or order matter.
 */
#include "codec/bs_filters.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "codec/av_media_pkt.h"
#include "codec/testing/audio_media.h"
#include "codec/testing/codec_media.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace zq::vornik::lumora {
namespace {

using testing::of_type;
using testing::Recorder;

// A BSFilters wired to a recorder. The two lists become the audio and video chains, in the order
// given; an empty list leaves that kind of stream without filters.
struct BsfRig {
    explicit BsfRig(std::vector<std::string> audio = {}, std::vector<std::string> video = {}) {
        for (const auto& name : audio) filters->add_audio_filter(name);
        for (const auto& name : video) filters->add_video_filter(name);
        // Published names start with this one, as in "bsf.a.0", so it is set before any
        // description can arrive.
        filters->set_name("bsf");
        filters->connect(recorder);
    }
    void post(const MessagePtr& message) { filters->post(message); }
    // Posts a whole demuxed stream in the order the filter needs: description, packets, then the
    // end, which drains what the chain still holds.
    template <typename Media>
    void feed(const Media& media, bool end = true) {
        post(MessagePtr(media.info));
        for (const auto& packet : media.packets) post(MessagePtr(packet));
        if (end) post(MessagePtr(new command::EndOfStream(media.info)));
    }
    // May be called repeatedly. The recorder keeps its messages, so each call returns everything
    // seen since the rig was built, not just what is new; counts in later checks are therefore
    // running totals.
    std::vector<MessagePtr> finish() {
        testing::drain(filters, recorder);
        return recorder->seen();
    }
    boost::shared_ptr<BSFilters> filters = boost::make_shared<BSFilters>();
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
};

// Selects by identity of the description object, not by its name, so two streams with equal
// properties stay apart. The pointers are borrowed: the messages must outlive the result.
std::vector<const AVMediaPkt*> packets_of(const std::vector<MessagePtr>& seen,
                                          const command::StreamInfo* stream) {
    std::vector<const AVMediaPkt*> packets;
    for (const auto& packet : of_type<AVMediaPkt>(seen))
        if (packet->stream_info.get() == stream) packets.push_back(packet.get());
    return packets;
}

bool starts_with_start_code(const AVPacket* packet) {
    static const std::uint8_t four[] = {0, 0, 0, 1};
    static const std::uint8_t three[] = {0, 0, 1};
    // The size check keeps both comparisons inside the packet and asks for at least one byte
    // beyond a four-byte code.
    return packet->size > 4 &&
           (std::memcmp(packet->data, four, 4) == 0 || std::memcmp(packet->data, three, 3) == 0);
}

// The NAL unit types of an Annex B packet, in order.
std::vector<int> nal_types(const AVPacket* packet) {
    std::vector<int> types;
    // A four-byte start code matches once, at its last three bytes, so its unit is not counted
    // twice. The bound leaves room for the header byte, whose low five bits are the type: 0x67 &
    // 0x1f is 7.
    for (int i = 0; i + 3 < packet->size; ++i)
        if (packet->data[i] == 0 && packet->data[i + 1] == 0 && packet->data[i + 2] == 1)
            types.push_back(packet->data[i + 3] & 0x1f);
    return types;
}

// ADTS frames begin with twelve set bits: the whole first byte and the upper half of the second.
// The lower half holds other header fields and is masked off, so 0xf1 passes as 0xf0.
bool is_adts(const AVPacket* packet) {
    return packet->size > 7 && packet->data[0] == 0xff && (packet->data[1] & 0xf0) == 0xf0;
}

// Makes the encoded clips once for all tests of the suite, because running the encoder for each
// would be slow. The tests only read them.
class BSFiltersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testing::TempDir;
        // No B-frames, and a key frame at least every ten frames, so the clip holds both key
        // frames and others for the flag comparison.
        testing::make_video(dir->file("video.mp4"), "-c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p");
        testing::make_audio(dir->file("audio.aac"), "-c:a aac -ac 2 -f adts");
    }
    static void TearDownTestSuite() { delete dir; }
    static testing::TempDir* dir;
};
testing::TempDir* BSFiltersTest::dir = nullptr;

TEST_F(BSFiltersTest, Mp4ToAnnexBGivesStartCodesOnEveryPacket) {
    const auto video = testing::demux_video(dir->file("video.mp4"));
    // MP4 puts a length, not a start code, before each NAL unit. Without this check the test could
    // pass on input that needed no conversion.
    ASSERT_FALSE(starts_with_start_code(video.packets[0]->packet));
    BsfRig rig({}, {"h264_mp4toannexb"});
    rig.feed(video);
    const auto seen = rig.finish();
    const auto infos = of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]->name(), "bsf.v.0");
    const auto packets = packets_of(seen, infos[0].get());
    ASSERT_EQ(packets.size(), video.packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_TRUE(starts_with_start_code(packets[i]->packet)) << i;
        // The filter rewrites the payload only; timing and the key frame flag have to come through
        // as they went in.
        EXPECT_EQ(packets[i]->dts(), video.packets[i]->dts()) << i;
        EXPECT_EQ(packets[i]->pts(), video.packets[i]->pts()) << i;
        EXPECT_EQ(packets[i]->is_keyframe(), video.packets[i]->is_keyframe()) << i;
    }
    // The first key frame carries the parameter sets in band.
    const std::vector<int> types = nal_types(packets[0]->packet);
    // In MP4 these sets sit in the stream's extradata, so finding them in the packet shows that
    // the filter was given that extradata.
    EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());  // SPS
    EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());  // PPS
    const auto ends = of_type<command::EndOfStream>(seen);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0]->stream().get(), infos[0].get());
}

// Each stream has its own chain: two audio streams through one filter keep
// one output per input each (not one per instance of every stream).
TEST_F(BSFiltersTest, EveryStreamRunsThroughItsOwnChain) {
    // Demuxing one file twice gives two description objects with equal packet counts, which is why
    // one index can serve both lists below.
    const auto first = testing::demux_audio(dir->file("audio.aac"), "a1");
    const auto second = testing::demux_audio(dir->file("audio.aac"), "a2");
    ASSERT_TRUE(is_adts(first.packets[0]->packet));
    BsfRig rig({"aac_adtstoasc"});
    rig.post(MessagePtr(first.info));
    rig.post(MessagePtr(second.info));
    // Packets alternate between the streams, so state shared between chains would show up as wrong
    // counts.
    for (std::size_t i = 0; i < first.packets.size(); ++i) {
        rig.post(MessagePtr(first.packets[i]));
        rig.post(MessagePtr(second.packets[i]));
    }
    const auto seen = rig.finish();
    const auto infos = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]->name(), "bsf.a.0");
    EXPECT_EQ(infos[1]->name(), "bsf.a.1");
    for (const auto& info : infos) {
        const auto packets = packets_of(seen, info.get());
        ASSERT_EQ(packets.size(), first.packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_FALSE(is_adts(packets[i]->packet)) << i;
            // An ADTS header without a checksum takes 7 bytes; the filter strips it and leaves the
            // raw AAC frame.
            EXPECT_EQ(packets[i]->packet->size, first.packets[i]->packet->size - 7) << i;
        }
    }
}

// Two filters in a row: the second takes the first one's output. Without
// the chaining the second one would see start codes it cannot parse back.
TEST_F(BSFiltersTest, FiltersOfAChainFeedOneAnother) {
    const auto video = testing::demux_video(dir->file("video.mp4"));
    // None of the three merges or splits packets here, so the count at the end must still equal
    // the input's.
    BsfRig rig({}, {"h264_mp4toannexb", "h264_metadata", "null"});
    rig.feed(video);
    const auto seen = rig.finish();
    const auto infos = of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(infos.size(), 1u);
    const auto packets = packets_of(seen, infos[0].get());
    ASSERT_EQ(packets.size(), video.packets.size());
    for (const auto* packet : packets) EXPECT_TRUE(starts_with_start_code(packet->packet));
}

// An AAC stream of 16-bit samples asks for libfdk_aac, which this FFmpeg
// may lack; the native encoder's codec id still lets the AAC filter work.
TEST(BSFilters, AacOfSixteenBitSamplesFallsBackToTheNativeEncoder) {
    testing::TempDir dir;
    testing::make_audio(dir.file("audio.aac"), "-c:a aac -ac 1 -f adts");
    const auto adts = testing::demux_audio(dir.file("audio.aac"));
    // Keeps the channel and time base of the demuxed stream, so its timestamps stay valid, but
    // declares 16-bit samples.
    command::AudioStreamInfoPtr s16(
        new command::AudioStreamInfoImpl(adts.channel, "audio", "aac", 8000, adts.info->time_base(),
                                         "", 44100, AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16));
    BsfRig rig({"aac_adtstoasc"});
    rig.post(MessagePtr(s16));
    for (const auto& packet : adts.packets) {
        // The demuxed packets refer to adts.info, which this filter was not told about. Each is
        // copied into a packet that refers to s16, or it would be dropped as belonging to an
        // unknown stream.
        command::MediaPacketImplPtr copy(new command::MediaPacketImpl(
            s16, packet->packet->size, packet->dts(), true, packet->pts_offset()));
        std::memcpy(copy->mutable_data(), packet->packet->data, packet->packet->size);
        rig.post(MessagePtr(copy));
    }
    const auto seen = rig.finish();
    const auto packets = packets_of(seen, of_type<command::AudioStreamInfo>(seen).at(0).get());
    ASSERT_EQ(packets.size(), adts.packets.size());
    EXPECT_FALSE(is_adts(packets[0]->packet));
    EXPECT_EQ(packets[0]->packet->size, adts.packets[0]->packet->size - 7);
}

// pcm_rechunk holds samples back until it has a packet of 1024; what it
// still holds at the end of the stream comes out before the end.
TEST(BSFilters, TheEndOfAStreamDrainsItsChain) {
    BsfRig rig({"pcm_rechunk"});
    command::ChannelPtr channel(new command::ChannelImpl("channel"));
    // With a time base of 1/8000 at 8000 Hz, one tick is one sample. A packet of 800 bytes holds
    // 400 mono 16-bit samples, hence the steps of 400 in the timestamps.
    command::AudioStreamInfoPtr pcm(
        new command::AudioStreamInfoImpl(channel, "pcm", "pcm_s16le", 16000, {1, 8000}, "", 8000,
                                         AV_CH_LAYOUT_MONO, AV_SAMPLE_FMT_S16));
    rig.post(MessagePtr(pcm));
    // 4000 samples go in; three packets of 1024 come out, 3072 in all, and 928 samples stay in the
    // chain.
    for (int i = 0; i < 10; ++i)
        rig.post(MessagePtr(new command::MediaPacketImpl(pcm, 800, i * 400, true, 0)));
    const auto infos = of_type<command::AudioStreamInfo>(rig.finish());
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(packets_of(rig.finish(), infos[0].get()).size(), 3u);

    rig.post(MessagePtr(new command::EndOfStream(pcm)));
    const auto seen = rig.finish();
    const auto packets = packets_of(seen, infos[0].get());
    ASSERT_EQ(packets.size(), 4u);
    // The last packet has only 928 real samples; the filter pads it to 1024, so it too is 2048
    // bytes.
    for (const auto* packet : packets) EXPECT_EQ(packet->packet->size, 2048);
    // The end must be the last message, or a receiver would close the stream before its final
    // packet.
    ASSERT_TRUE(dynamic_cast<const command::EndOfStream*>(seen.back().get()));

    // The drained chain takes the stream again after its end.
    for (int i = 0; i < 3; ++i)
        rig.post(MessagePtr(new command::MediaPacketImpl(pcm, 800, 4000 + i * 400, true, 0)));
    // 1200 more samples fill one packet of 1024 and leave 176 waiting, so the total goes from four
    // to five. No new description was needed.
    EXPECT_EQ(packets_of(rig.finish(), infos[0].get()).size(), 5u);
}

TEST(BSFilters, DescriptionsAreRepublishedUnderNamesOfTheirOwn) {
    BsfRig rig({"no_such_filter"}, {"class", "null"});
    command::ChannelPtr channel(new command::ChannelImpl("channel"));
    // FL+FR+FC: three channels, but not FFmpeg's default for three (2.1).
    command::AudioStreamInfoPtr audio(
        new command::AudioStreamInfoImpl(channel, "in-audio", "mp2", 24000, {1, 48000}, "xyz",
                                         48000, 0x7, AV_SAMPLE_FMT_S16, {{"language", "eng"}}));
    command::VideoStreamInfoPtr video(
        new command::VideoStreamInfoImpl(channel, "in-video", "h264", 100000, {1, 90000}, "", 64,
                                         48, {25, 1}, {1, 1}, AV_PIX_FMT_YUV420P));
    command::DataStreamInfoPtr data(
        new command::DataStreamInfoImpl(channel, "in-data", "scte35", 0, {1, 90000}, "", {}));
    // Audio and video share one index count, so the audio stream becomes 0 and the video stream 1.
    rig.post(MessagePtr(audio));
    rig.post(MessagePtr(video));
    // Descriptions, packets and ends of a data stream are not republished; the counts at the end
    // of the test rely on that.
    rig.post(MessagePtr(data));
    rig.post(MessagePtr(new command::MediaPacketImpl(data, 4, 0, true, 0)));
    rig.post(MessagePtr(new command::EndOfStream(data)));
    // Not an AVMediaPkt: its bytes go into a buffer of their own.
    command::MediaPacketImplPtr raw(new command::MediaPacketImpl(audio, 5, 100, false, 3));
    std::memcpy(raw->mutable_data(), "abcde", 5);
    rig.post(MessagePtr(raw));
    rig.post(MessagePtr(new command::EndOfStream(audio)));
    // A second end reaches a chain that is already drained and must still be passed on.
    rig.post(MessagePtr(new command::EndOfStream(audio)));
    rig.post(MessagePtr(new command::Stop(channel)));
    const auto seen = rig.finish();

    const auto audios = of_type<command::AudioStreamInfo>(seen);
    const auto videos = of_type<command::VideoStreamInfo>(seen);
    ASSERT_EQ(audios.size(), 1u);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_TRUE(of_type<command::DataStreamInfo>(seen).empty());
    const auto& a = *audios[0];
    EXPECT_EQ(a.name(), "bsf.a.0");
    EXPECT_EQ(videos[0]->name(), "bsf.v.1");
    // The layout is rebuilt from the number of channels: 0x7 has three bits set, and FFmpeg's
    // default for three channels is 2.1.
    EXPECT_EQ(a.layout(), static_cast<std::uint64_t>(AV_CH_LAYOUT_2POINT1));
    EXPECT_EQ(a.codec(), "mp2");
    EXPECT_EQ(a.bitrate(), 24000u);
    EXPECT_EQ(a.freq(), 48000);
    EXPECT_EQ(a.sample_fmt(), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(a.extradata().data()), a.extradata().size()),
        "xyz");
    EXPECT_EQ(a.metadata().at("language"), "eng");
    EXPECT_EQ(videos[0]->width(), 64);
    EXPECT_EQ(videos[0]->codec(), "h264");

    const auto packets = packets_of(seen, audios[0].get());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0]->packet->data, raw->data().data());
    // The only audio filter named does not exist in FFmpeg, yet the packet arrives with its bytes
    // unchanged.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packets[0]->packet->data), 5), "abcde");
    EXPECT_EQ(packets[0]->dts(), 100);
    EXPECT_EQ(packets[0]->pts_offset(), 3);
    EXPECT_EQ(packets[0]->duration(), 0u);
    EXPECT_FALSE(packets[0]->is_keyframe());
    EXPECT_EQ(of_type<AVMediaPkt>(seen).size(), 1u);
    // Three ends were posted: two for audio, which come through, and one for data, which does not.
    EXPECT_EQ(of_type<command::EndOfStream>(seen).size(), 2u);
    EXPECT_EQ(of_type<command::Stop>(seen).size(), 1u);
}

TEST(BSFilters, UnknownStreamsAreDroppedAndARepeatedDescriptionIsANewStream) {
    BsfRig rig;
    command::ChannelPtr channel(new command::ChannelImpl("channel"));
    command::AudioStreamInfoPtr audio(new command::AudioStreamInfoImpl(
        channel, "a", "mp2", 0, {1, 48000}, "", 48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16));
    command::AudioStreamInfoPtr unknown(new command::AudioStreamInfoImpl(
        channel, "b", "mp2", 0, {1, 48000}, "", 48000, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16));
    // No description of this stream was posted, so neither its packet nor its end may produce a
    // message.
    rig.post(MessagePtr(new command::MediaPacketImpl(unknown, 4, 0, true, 0)));
    rig.post(MessagePtr(new command::EndOfStream(unknown)));
    EXPECT_TRUE(rig.finish().empty());

    // The same description object twice: delivered twice by hand through a
    // copy of the message handle that the filter has not seen.
    rig.post(MessagePtr(audio));
    // The lambda holds rig and audio by reference, so both must live until the filter has run it;
    // finish() below drains it within this scope.
    rig.filters->post(MessagePtr(
        new command::FilterCommand(rig.filters, [&] { rig.filters->handler(audio.get()); })));
    rig.post(MessagePtr(new command::MediaPacketImpl(audio, 4, 0, true, 0)));
    const auto seen = rig.finish();
    const auto infos = of_type<command::AudioStreamInfo>(seen);
    // Each arrival of a description takes the next index, even when the object is the same, so the
    // repeat is published as stream 1.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]->name(), "bsf.a.0");
    EXPECT_EQ(infos[1]->name(), "bsf.a.1");
    // Packets of that description now go to the newer stream.
    EXPECT_EQ(packets_of(seen, infos[1].get()).size(), 1u);
    EXPECT_TRUE(packets_of(seen, infos[0].get()).empty());
}

}  // namespace
}  // namespace zq::vornik::lumora
