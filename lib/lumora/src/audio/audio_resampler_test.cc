/*
 * Checks the resampler from outside, mostly by posting messages to its queue and looking at what a
 * connected recorder received. Each test builds a Rig, feeds a description made by audio_stream()
 * and then packets that refer to that same description. The checks cover the output description,
 * the size, content and timestamps of the packets, and which messages pass, are replaced or
 * vanish. Exact sample counts are avoided where the rate changes, because the converter may hold
 * samples back.
 */
#include "audio/audio_resampler.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "codec/testing/pipeline.h"
#include "filter/testing/recorder.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora {
namespace {

using testing::Recorder;
using testing::of_type;

// Channel mask with bits 0 and 1 set, front left and front right.
constexpr std::uint64_t kStereo = 3;

// The time base is one tick per sample, so a dts simply counts samples. The default argument is
// evaluated at each call, so two streams made without a channel get two different channel objects.
command::AudioStreamInfoPtr audio_stream(int rate, AVSampleFormat format, std::uint64_t layout = kStereo,
                                         command::ChannelPtr channel = new command::ChannelImpl("ch")) {
    return new command::AudioStreamInfoImpl(channel, "in", "", 0, {1, rate}, "", rate, layout, format,
                                            {{"language", "eng"}});
}

// Interleaved S16 stereo: a tone on the left, silence on the right.
command::MediaPacketPtr tone_packet(const command::StreamInfoPtr& stream, int samples, std::int64_t dts) {
    // Four bytes per sample: two channels of two bytes each. With 0 samples the packet is empty
    // and the loop does not run.
    boost::intrusive_ptr<command::MediaPacketImpl> packet(
        new command::MediaPacketImpl(stream, samples * 4, dts, true, 0));
    auto* pcm = reinterpret_cast<std::int16_t*>(packet->mutable_data());
    for (int i = 0; i < samples; ++i) {
        // The peak of 12000 is about 0.37 of full scale, and one period lasts about 126 samples,
        // so even short packets contain a full swing.
        pcm[2 * i] = static_cast<std::int16_t>(12000 * std::sin(i * 0.05));
        pcm[2 * i + 1] = 0;
    }
    return packet;
}

// A resampler wired to a recorder, fresh for each use, because the output format cannot change
// after the first description.
struct Rig {
    boost::shared_ptr<AudioResampler> resampler = boost::make_shared<AudioResampler>();
    boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
    Rig() { resampler->connect(recorder); }
    // Through the resampler's own queue and dispatch, as in a pipeline.
    void feed(const MessagePtr& message) { resampler->post(message); }
    // Waits for both queues to empty before reading. The result holds everything received since
    // the Rig was built, not just what is new since the last call.
    std::vector<MessagePtr> seen() {
        testing::drain(resampler, recorder);
        return recorder->seen();
    }
};

TEST(AudioResamplerTest, DefaultsConvertToStereoS16At44100KeepingTimestamps) {
    Rig rig;
    const auto input = audio_stream(48000, AV_SAMPLE_FMT_S16);
    rig.feed(input);
    int total_samples = 0;
    for (int i = 0; i < 10; ++i) {
        // With 960 samples per packet the timestamps run 0, 960, 1920 up to 8640.
        const auto packet = tone_packet(input, 960, i * 960);
        rig.feed(packet);
    }
    const auto seen = rig.seen();
    const auto outputs = of_type<command::AudioStreamInfo>(seen);
    // The input description must not show up next to the output's own.
    ASSERT_EQ(outputs.size(), 1u);
    const auto& output = outputs[0];
    EXPECT_EQ(output->freq(), 44100);
    EXPECT_EQ(output->layout(), kStereo);
    EXPECT_EQ(output->sample_fmt(), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(output->codec(), "");
    // Bytes per second: 2 channels * 44100 samples * 2 bytes = 176400.
    EXPECT_EQ(output->bitrate(), 2u * 44100 * 2);
    // Still the input's time base, although the rate is now 44100, because the timestamps are
    // passed on as they came.
    EXPECT_EQ(output->time_base(), boost::rational<int>(1, 48000));
    EXPECT_EQ(output->channel(), input->channel());
    EXPECT_EQ(output->metadata().at("language"), "eng");

    const auto packets = of_type<command::MediaPacket>(seen);
    const auto syncs = of_type<command::TimeSync>(seen);
    ASSERT_FALSE(packets.empty());
    // Every packet here has a timestamp, so each one brings exactly one time sync.
    EXPECT_EQ(syncs.size(), packets.size());
    std::int64_t previous_dts = -1;
    for (const auto& packet : packets) {
        EXPECT_EQ(packet->stream(), output);
        EXPECT_EQ(packet->data().size() % 4, 0u);
        // A multiple of 960 that keeps growing shows that each dts was copied from an input packet
        // and not rescaled to the new rate.
        EXPECT_GT(packet->dts(), previous_dts);
        EXPECT_EQ(packet->dts() % 960, 0);
        previous_dts = packet->dts();
        total_samples += static_cast<int>(packet->data().size() / 4);
    }
    // 9600 input samples at 48 kHz are 8820 at 44.1 kHz, less what the
    // converter still holds back for its filter.
    EXPECT_LE(total_samples, 8820);
    // The margin of 200 samples allows for what the converter has not released after the last
    // packet.
    EXPECT_GT(total_samples, 8820 - 200);
    // The time sync names the packet it comes before.
    EXPECT_EQ(syncs[0]->pts, packets[0]->dts());
    EXPECT_EQ(syncs[0]->time_base, boost::rational<int>(1, 48000));
}

// Options are a list of pairs and not a map, so that a case can set the same key twice and in a
// chosen order.
struct OutputCase {
    std::vector<std::pair<std::string, std::string>> options;
    int channels;
    int rate;
    AVSampleFormat format;
};

TEST(AudioResamplerTest, OptionsFixTheOutput) {
    // The cases pin the precedence: "layout" beats "nc" (mono gives 1 channel, not 6), the last
    // "samplerate" wins (8000), and "in_sample_rate" leaves the output description alone.
    const std::vector<OutputCase> cases = {
        {{}, 2, 44100, AV_SAMPLE_FMT_S16},
        {{{"layout", "mono"}, {"nc", "6"}}, 1, 44100, AV_SAMPLE_FMT_S16},
        {{{"nc", "6"}}, 6, 44100, AV_SAMPLE_FMT_S16},
        {{{"layout", "sdi16"}}, 16, 44100, AV_SAMPLE_FMT_S16},
        {{{"samplerate", "48000"}, {"samplerate", "8000"}}, 2, 8000, AV_SAMPLE_FMT_S16},
        {{{"sampleformat", "fltp"}, {"samplerate", "48000"}}, 2, 48000, AV_SAMPLE_FMT_FLTP},
        {{{"in_sample_rate", "24000"}, {"samplerate", "48000"}}, 2, 48000, AV_SAMPLE_FMT_S16},
    };
    for (const auto& c : cases) {
        Rig rig;
        for (const auto& [key, value] : c.options) rig.resampler->set_option(key, value);
        const auto input = audio_stream(48000, AV_SAMPLE_FMT_S16);
        rig.feed(input);
        // 4800 samples, a tenth of a second, are enough for a packet to come out in every case
        // despite any samples held back.
        rig.feed(tone_packet(input, 4800, 0));
        const auto seen = rig.seen();
        const auto outputs = of_type<command::AudioStreamInfo>(seen);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0]->channel_count(), c.channels) << c.options.size();
        EXPECT_EQ(outputs[0]->freq(), c.rate);
        EXPECT_EQ(outputs[0]->sample_fmt(), c.format);
        const auto packets = of_type<command::MediaPacket>(seen);
        ASSERT_EQ(packets.size(), 1u);
        // Bytes of one sample across all channels: 6 * 2 = 12 for six channels of S16, 2 * 4 = 8
        // for stereo fltp. A remainder would mean a torn frame.
        const int frame = c.channels * av_get_bytes_per_sample(c.format);
        EXPECT_EQ(packets[0]->data().size() % frame, 0u);
        EXPECT_GT(packets[0]->data().size(), 0u);
    }
}

TEST(AudioResamplerTest, PlanarOutputHoldsThePlanesOneAfterTheOther) {
    Rig rig;
    rig.resampler->set_option("sampleformat", "fltp");
    // The same rate as the input, so that only the sample format and the arrangement change.
    rig.resampler->set_option("samplerate", "48000");
    const auto input = audio_stream(48000, AV_SAMPLE_FMT_S16);
    rig.feed(input);
    rig.feed(tone_packet(input, 1000, 0));
    const auto packets = of_type<command::MediaPacket>(rig.seen());
    ASSERT_EQ(packets.size(), 1u);
    const auto bytes = packets[0]->data();
    // Two planes of equal size, left first; dividing by 4 turns bytes into a count of floats. For
    // 1000 samples each plane would be 4000 bytes.
    const std::size_t half = bytes.size() / 2;
    std::vector<float> left(half / 4), right(half / 4);
    std::memcpy(left.data(), bytes.data(), half);
    std::memcpy(right.data(), bytes.data() + half, half);
    float left_peak = 0, right_peak = 0;
    for (float v : left) left_peak = std::max(left_peak, std::fabs(v));
    for (float v : right) right_peak = std::max(right_peak, std::fabs(v));
    // The tone peaks near 12000 / 32768 = 0.37. The right side must be exactly zero: interleaved
    // data or swapped planes would put part of the tone there.
    EXPECT_GT(left_peak, 0.3f);
    EXPECT_EQ(right_peak, 0.0f);
}

TEST(AudioResamplerTest, UnknownSampleFormatIsAnError) {
    Rig rig;
    rig.resampler->set_option("sampleformat", "s17");
    const auto input = audio_stream(48000, AV_SAMPLE_FMT_S16);
    try {
        // Called directly and not through feed(), so that the exception reaches this try block.
        rig.resampler->handler(input.get());
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No such sample format: s17");
    }
}

TEST(AudioResamplerTest, LaterDescriptionRebuildsOnlyTheConverter) {
    Rig rig;
    const auto first = audio_stream(48000, AV_SAMPLE_FMT_S16);
    rig.feed(first);
    // Mask 4 is a single channel, so the converter built for stereo input no longer fits.
    const auto second = audio_stream(48000, AV_SAMPLE_FMT_S16, 4 /* front centre */);
    rig.feed(second);
    // 2000 bytes are 1000 mono samples of two bytes. The dts of 7 is an arbitrary mark to
    // recognise the packet by.
    boost::intrusive_ptr<command::MediaPacketImpl> mono(new command::MediaPacketImpl(second, 2000, 7, true, 0));
    rig.feed(mono);
    const auto seen = rig.seen();
    const auto outputs = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(outputs.size(), 1u);
    const auto packets = of_type<command::MediaPacket>(seen);
    ASSERT_EQ(packets.size(), 1u);
    // The packet of the second input still belongs to the output announced for the first.
    EXPECT_EQ(packets[0]->stream(), outputs[0]);
    EXPECT_EQ(packets[0]->dts(), 7);
}

TEST(AudioResamplerTest, WhatCannotBeConvertedIsNotSent) {
    Rig rig;
    const auto input = audio_stream(48000, AV_SAMPLE_FMT_S16);
    // Before any description there is no converter: dropped.
    rig.feed(tone_packet(input, 480, 0));
    // Nothing at all may come out, neither the packet itself nor a time sync for it.
    EXPECT_TRUE(rig.seen().empty());

    rig.feed(input);
    // Works as a baseline because seen() accumulates: an unchanged size means that the empty
    // packet caused no message.
    const std::size_t after_description = rig.seen().size();
    // No samples in: nothing out, no time sync either.
    rig.feed(tone_packet(input, 0, 10));
    EXPECT_EQ(rig.seen().size(), after_description);

    // A packet without a timestamp is converted but not tied to the clock.
    rig.feed(tone_packet(input, 4800, AV_NOPTS_VALUE));
    const auto seen = rig.seen();
    // Exactly one packet in the whole test, the last one; the two before it left no trace.
    EXPECT_EQ(of_type<command::MediaPacket>(seen).size(), 1u);
    EXPECT_TRUE(of_type<command::TimeSync>(seen).empty());
}

TEST(AudioResamplerTest, OtherStreamsPassAndOnlyTheInputsEndIsForwarded) {
    Rig rig;
    const auto input = audio_stream(48000, AV_SAMPLE_FMT_S16);
    // Never fed as a description, so its end does not belong to the current input.
    const auto other_audio = audio_stream(44100, AV_SAMPLE_FMT_S16);
    const command::VideoStreamInfoPtr video(new command::VideoStreamInfoImpl(
        input->channel(), "v", "", 0, {1, 25}, "", 64, 48, {25, 1}, {1, 1}, AV_PIX_FMT_UYVY422));
    // UYVY422 takes two bytes per pixel, hence 64 * 48 * 2.
    const command::MediaPacketPtr picture(new command::MediaPacketImpl(video, 64 * 48 * 2, 3, true, 0));
    const boost::intrusive_ptr<const command::EndOfStream> video_end(new command::EndOfStream(video));
    const boost::intrusive_ptr<const command::EndOfStream> other_end(new command::EndOfStream(other_audio));
    const boost::intrusive_ptr<const command::EndOfStream> input_end(new command::EndOfStream(input));

    rig.feed(video);
    rig.feed(picture);
    rig.feed(input);
    rig.feed(video_end);
    rig.feed(other_end);
    rig.feed(input_end);

    const auto seen = rig.seen();
    // Six messages go in and five come out, in the order they were fed; the missing one is the end
    // of other_audio.
    ASSERT_EQ(seen.size(), 5u);
    // Pointers are compared to show that video messages pass as the same objects, not as copies.
    EXPECT_EQ(seen[0].get(), video.get());
    EXPECT_EQ(seen[1].get(), picture.get());
    const auto output = of_type<command::AudioStreamInfo>(seen);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(seen[2].get(), output[0].get());
    EXPECT_EQ(seen[3].get(), video_end.get());
    // The last message is a new end that names the output stream, since consumers never saw the
    // input's description.
    const auto* forwarded = dynamic_cast<const command::EndOfStream*>(seen[4].get());
    ASSERT_NE(forwarded, nullptr);
    EXPECT_EQ(forwarded->stream(), output[0]);
}

}  // namespace
}  // namespace zq::vornik::lumora
