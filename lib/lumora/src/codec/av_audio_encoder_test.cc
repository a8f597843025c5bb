/*
 * Drives the encoder with generated sine packets and checks the messages that a connected recorder
 * collects. The rig posts descriptions, packets and ends in the order a source would, then drains
 * the pipeline before the results are read. The tests cover framing and timestamps, the order of
 * messages when the input changes or ends, the selection of streams, the parameter request and
 * inputs that end the process. One test also writes the result to a file for the ffprobe tool,
 * which must be installed, and decodes it again.
 */
#include "codec/av_audio_encoder.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>

#include "codec/av_audio_decoder.h"
#include "codec/testing/audio_media.h"
#include "codec/testing/control_client.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace zq::vornik::lumora {
namespace {

using testing::of_type;
using testing::Recorder;

// Samples per second; with a time base of 1/kRate it is also the number of ticks in one second.
constexpr int kRate = 44100;

// Each call makes a new description object, so two calls with the same name give streams that are
// equal by name but not by identity. Tests rely on this to exercise both kinds of match.
command::AudioStreamInfoPtr raw_stream(const std::string& name = "audio",
                                       AVSampleFormat format = AV_SAMPLE_FMT_FLTP,
                                       std::uint64_t layout = AV_CH_LAYOUT_STEREO) {
    command::ChannelPtr channel(new command::ChannelImpl("channel"));
    return new command::AudioStreamInfoImpl(channel, name, "", 0, {1, kRate}, "", kRate, layout,
                                            format, {{"title", "sine"}});
}

// Planar float stereo: a sine on both planes, `samples` long, at `first`.
MessagePtr sine_packet(const command::AudioStreamInfoPtr& info, int samples, std::int64_t first) {
    // 480 samples take 1920 bytes per plane, 3840 for the two planes of the packet.
    const std::size_t plane = static_cast<std::size_t>(samples) * sizeof(float);
    command::MediaPacketImplPtr packet(
        new command::MediaPacketImpl(info, plane * 2, first, true, 0));
    auto* data = reinterpret_cast<float*>(packet->mutable_data());
    // The second plane starts at index samples. The phase is taken from first + i, so the sine
    // runs on without a jump from one packet to the next.
    for (int i = 0; i < samples; ++i)
        data[i] = data[samples + i] = 0.5f * std::sin(2 * M_PI * 440 * (first + i) / kRate);
    return packet;
}

// An encoder wired to a recorder. The filter's name, "aenc", is also the name of the published
// description, because output_name stays empty.
struct EncoderRig {
    explicit EncoderRig(const std::string& codec = "aac")
        : encoder(boost::make_shared<AVAudioEncoder>(codec)) {
        encoder->set_name("aenc");
        encoder->connect(recorder);
    }
    // Packets of 480 samples covering `total` samples.
    void feed(const command::AudioStreamInfoPtr& info, int total, std::int64_t start = 0) {
        // Only whole packets are posted, so the total is rounded up: 44100 gives 92 packets with
        // 44160 samples, 4800 exactly 10.
        for (int done = 0; done < total; done += 480)
            encoder->post(sine_packet(info, 480, start + done));
    }
    // May be called several times in one test; the list holds everything recorded so far, not just
    // what is new since the last call.
    std::vector<MessagePtr> finish() {
        testing::drain(encoder, recorder);
        return recorder->seen();
    }
    boost::shared_ptr<AVAudioEncoder> encoder;
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
};

std::vector<AVMediaPktPtr> encoded(const std::vector<MessagePtr>& seen) {
    std::vector<AVMediaPktPtr> packets;
    // The recorder hands out const messages while AVMediaPktPtr points to a non-const one, hence
    // the cast.
    for (const auto& packet : of_type<AVMediaPkt>(seen))
        packets.emplace_back(const_cast<AVMediaPkt*>(packet.get()));
    return packets;
}

// Writes the packets as ADTS so that ffprobe can read them back.
void write_adts(const std::string& path, const command::AudioStreamInfo& info,
                const std::vector<AVMediaPktPtr>& packets) {
    // The ASSERT macros in this helper return from the helper only; the test that called it is
    // marked as failed but runs on.
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "adts", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(output, nullptr);
    // The ADTS muxer builds its frame headers from the extradata in these parameters, so they have
    // to be in place before the header is written.
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, info.codec_parameters()), 0);
    stream->time_base = {1, kRate};
    ASSERT_GE(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    AVPacket* copy = av_packet_alloc();
    for (const auto& packet : packets) {
        // Takes a reference to the same data, so the stream index can be set without touching the
        // recorded packet. The write call takes that reference over and leaves the copy blank for
        // the next round.
        av_packet_ref(copy, packet->packet);
        copy->stream_index = 0;
        ASSERT_GE(av_interleaved_write_frame(output, copy), 0);
    }
    av_packet_free(&copy);
    av_write_trailer(output);
    avio_closep(&output->pb);
    avformat_free_context(output);
}

TEST(AVAudioEncoder, EncodesAacInFramesOfTheEncoderSize) {
    testing::TempDir dir;
    EncoderRig rig;
    // The two values of "b" show which one is kept, and the unknown option shows that a leftover
    // entry does not stop the encoder from opening.
    rig.encoder->set_option("b", "128000");
    rig.encoder->set_option("b", "64000");
    rig.encoder->set_option("threads", "1");
    rig.encoder->set_option("no_such_option", "1");
    rig.encoder->language = "eng";
    const auto info = raw_stream();
    // The test posts the channel itself, but the recorder is expected to start with the one the
    // encoder sends ahead of its description.
    rig.encoder->post(MessagePtr(info->channel()));
    rig.encoder->post(MessagePtr(info));
    rig.feed(info, kRate);
    rig.encoder->post(MessagePtr(new command::EndOfStream(info)));
    const auto seen = rig.finish();

    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(dynamic_cast<const command::Channel*>(seen[0].get()));
    const auto infos = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(infos.size(), 1u);
    const auto& out = *infos[0];
    EXPECT_EQ(seen[1].get(), infos[0].get());
    EXPECT_EQ(out.name(), "aenc");
    EXPECT_EQ(out.codec(), "aac");
    // 128000 bits are 16000 bytes per second; the second value would have given 8000.
    EXPECT_EQ(out.bitrate(), 16000u);  // the first "b" wins
    EXPECT_EQ(out.time_base(), boost::rational<int>(1, kRate));
    // Filled because the encoder is opened with the global header flag.
    EXPECT_FALSE(out.extradata().empty());
    ASSERT_TRUE(out.codec_parameters());
    EXPECT_EQ(out.codec_parameters()->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(out.metadata().at("language"), "eng");
    EXPECT_EQ(out.metadata().at("title"), "sine");
    EXPECT_EQ(out.layout(), static_cast<std::uint64_t>(AV_CH_LAYOUT_STEREO));

    const auto packets = encoded(seen);
    // The 44160 samples fed make 43 full frames of 1024 and a remainder, so the bound leaves some
    // room.
    ASSERT_GT(packets.size(), 40u);
    // The last packet is left out of these checks, as it may stand for a shorter frame. Packets of
    // 480 samples must still come out 1024 ticks apart.
    for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
        EXPECT_EQ(packets[i]->stream_info.get(), infos[0].get());
        EXPECT_EQ(packets[i]->packet->duration, 1024) << i;
        EXPECT_EQ(packets[i + 1]->packet->pts - packets[i]->packet->pts, 1024) << i;
    }
    ASSERT_TRUE(dynamic_cast<const command::EndOfStream*>(seen.back().get()));
    EXPECT_EQ(static_cast<const command::EndOfStream&>(*seen.back()).stream().get(),
              infos[0].get());

    write_adts(dir.file("out.aac"), out, packets);
    EXPECT_EQ(testing::capture("ffprobe -v error -show_entries stream=codec_name,sample_rate,"
                               "channels -of csv=p=0 '" +
                               dir.file("out.aac") + "'"),
              "aac,44100,2");

    // Decoded again, nothing of the second of input is missing.
    const auto decoder = boost::make_shared<AVAudioDecoder>(false, 10);
    const auto decoded = boost::make_shared<Recorder>();
    decoder->connect(decoded);
    // The decoder is set up from the published description alone, so this also checks that its
    // parameters and extradata are enough to decode.
    decoder->post(MessagePtr(infos[0]));
    for (const auto& packet : packets) decoder->post(MessagePtr(packet));
    testing::drain(decoder, decoded);
    std::size_t samples = 0;
    // Two channels of 4-byte floats make 8 bytes per sample.
    for (const auto& raw : of_type<command::MediaPacketImpl>(decoded->seen()))
        samples += raw->data().size() / (2 * sizeof(float));
    EXPECT_GE(samples, static_cast<std::size_t>(kRate));
}

// A second description first drains the old encoder under the old
// description, then announces the new one.
TEST(AVAudioEncoder, ANewDescriptionDrainsTheOldEncoderFirst) {
    EncoderRig rig;
    const auto first = raw_stream();
    // Has the same name as the first but is another object, so the packets below can be told apart
    // by the description they point to.
    const auto second = raw_stream();
    rig.encoder->post(MessagePtr(first));
    rig.feed(first, 4800);
    rig.encoder->post(MessagePtr(second));
    rig.feed(second, 4800);
    const auto seen = rig.finish();
    const auto infos = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(infos.size(), 2u);
    // Turns true at the second description itself, so a packet recorded before it must belong to
    // the first and a later one to the second.
    bool after_second = false;
    // 4800 samples need at least five packets: four would cover 4096, five cover 5120. Fewer would
    // mean that the old encoder was not drained.
    std::size_t old_packets = 0;
    for (const auto& message : seen) {
        if (message.get() == infos[1].get()) after_second = true;
        const auto* packet = dynamic_cast<const AVMediaPkt*>(message.get());
        if (!packet) continue;
        EXPECT_EQ(packet->stream_info.get(), (after_second ? infos[1] : infos[0]).get());
        if (!after_second) ++old_packets;
    }
    // All 4800 samples of the first stream, padded, came out before it.
    EXPECT_GE(old_packets * 1024, 4800u);
}

// After an end of stream the next packet opens an encoder silently; a
// further end is announced again.
TEST(AVAudioEncoder, APacketAfterTheEndReopensWithoutANewDescription) {
    EncoderRig rig;
    const auto info = raw_stream();
    rig.encoder->post(MessagePtr(info));
    rig.feed(info, 2048);
    rig.encoder->post(MessagePtr(new command::EndOfStream(info)));
    // The list keeps growing, so the packets of the first run are counted here and subtracted from
    // the total below.
    const std::size_t before = encoded(rig.finish()).size();
    // Rounded up to 9 packets, 4320 samples, which is more than four frames of 1024; at least four
    // further packets are expected at the end.
    rig.feed(info, 4096, 2048);
    rig.encoder->post(MessagePtr(new command::EndOfStream(info)));
    const auto seen = rig.finish();
    // Still one description: reopening on a packet does not publish another, while both ends are
    // passed on.
    EXPECT_EQ(of_type<command::AudioStreamInfo>(seen).size(), 1u);
    EXPECT_EQ(of_type<command::EndOfStream>(seen).size(), 2u);
    EXPECT_GT(encoded(seen).size(), before + 3);
}

TEST(AVAudioEncoder, OtherStreamsAndEarlyPacketsGoNoFurther) {
    EncoderRig rig;
    rig.encoder->input_name = "audio";
    const auto info = raw_stream();
    const auto other = raw_stream("other");
    // No description has been taken yet, so these packets and the end after them match no input
    // and are dropped.
    rig.feed(info, 4800);
    rig.encoder->post(MessagePtr(new command::EndOfStream(info)));
    // The name differs from input_name, so this one is not taken either and its packets find no
    // input to match.
    rig.encoder->post(MessagePtr(other));
    rig.feed(other, 4800);
    rig.encoder->post(MessagePtr(new command::EndOfStream(other)));
    EXPECT_TRUE(rig.finish().empty());
    // A description of the selected name is encoded, also from packets of
    // another description object of that name.
    rig.encoder->post(MessagePtr(info));
    // A fresh object named "audio": identity fails and the match by name lets the packets through.
    rig.feed(raw_stream(), 4800);
    EXPECT_FALSE(encoded(rig.finish()).empty());
}

TEST(AVAudioEncoder, ParamsAnswerTheInputFormAndTheOptions) {
    EncoderRig rig;
    rig.encoder->set_option("b", "128000");
    // The dot checks how a key becomes a path in the answer.
    rig.encoder->set_option("x.y", "nested");
    // Asked before any description, so the answer holds the codec and the options but none of the
    // input's fields.
    const std::string early = testing::control_request(*rig.encoder, "GET", "/module/aenc/params");
    EXPECT_NE(early.find("\"codec\": \"aac\""), std::string::npos);
    EXPECT_EQ(early.find("sample_rate"), std::string::npos);

    rig.encoder->post(MessagePtr(raw_stream()));
    // The description is handled on the encoder's worker, so the queue has to be drained before
    // the request can see the input.
    rig.finish();
    const std::string answer = testing::control_request(*rig.encoder, "GET", "/module/aenc/params");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(answer.find("\"sample_rate\": \"44100\""), std::string::npos);
    std::istringstream in(testing::body_of(answer));
    boost::property_tree::ptree params;
    boost::property_tree::read_json(in, params);
    // The tree keeps the order of insertion: the input's fields come first, then the options, with
    // "x.y" showing up as its outer key "x".
    std::vector<std::string> keys;
    for (const auto& [key, value] : params) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"codec", "sample_fmt", "sample_rate",
                                              "channel_layout", "channels", "b", "x"}));
    EXPECT_EQ(params.get<int>("sample_fmt"), AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(params.get<std::uint64_t>("channel_layout"), AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(params.get<int>("channels"), 2);
    EXPECT_EQ(params.get<std::string>("x.y"), "nested");

    // A command other than "params" is left to the base filter, which answers this one with 404.
    const std::string other = testing::control_request(*rig.encoder, "GET", "/module/aenc/size");
    EXPECT_EQ(other.rfind("HTTP/1.1 404", 0), 0u);
}

// Each of these ends the process through the worker's fatal path.
TEST(AVAudioEncoderDeathTest, RefusedInputEndsTheProcess) {
    // The child process runs the test binary anew instead of continuing from a fork, which matters
    // because the filters run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::string codec;
        command::AudioStreamInfoPtr info;
        // 0 means that no packet is posted and the description alone must cause the failure. 1001
        // is one byte more than 125 stereo float samples of 8 bytes.
        std::size_t bytes;
        // Matched as a regular expression against what the child writes to stderr.
        std::string text;
    };
    // The first case fails on the packet and the others while opening: 16-bit samples are turned
    // down by the AAC encoder itself, the last three by the checks made before the codec is
    // opened.
    const std::vector<Case> cases = {
        {"aac", raw_stream(), 1001, "Wrong raw audioframe size - 1001 in the audio stream"},
        {"aac", raw_stream("audio", AV_SAMPLE_FMT_S16), 0, "Can't init encoder: aac"},
        {"no-such-encoder", raw_stream(), 0, "Cannot find encoder: no-such-encoder"},
        {"aac", raw_stream("mute", AV_SAMPLE_FMT_FLTP, 0), 0, "No channel layout in the mute"},
        {"aac", raw_stream("odd", AV_SAMPLE_FMT_NONE), 0, "Unknown sample format in the odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The block runs in the child. If the input were accepted, it would reach _Exit(7), and
        // that code differs from the expected 1, so the case would fail instead of passing
        // unnoticed.
        EXPECT_EXIT(
            {
                EncoderRig rig(c.codec);
                rig.encoder->post(MessagePtr(c.info));
                if (c.bytes)
                    rig.encoder->post(
                        MessagePtr(new command::MediaPacketImpl(c.info, c.bytes, 0, true, 0)));
                rig.finish();
                std::_Exit(7);
            },
            ::testing::ExitedWithCode(1), c.text);
    }
}

}  // namespace
}  // namespace zq::vornik::lumora
