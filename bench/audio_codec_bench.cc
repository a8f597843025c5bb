// Frames per second of the audio codec filters against the ffmpeg command
// on the same input with the same codec settings: decoding 20 s of 48 kHz
// stereo AAC to raw samples, and encoding those samples with the native
// AAC encoder at 128 kbit/s. A frame is one AAC frame of 1024 samples. The
// ratio filter / command is what matters; both run in the same process run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "codec/av_audio_decoder.h"
#include "codec/av_audio_encoder.h"
#include "codec/testing/audio_media.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"
#include "utility/logger.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using namespace zq::vornik::lumora;

// Measures AAC decoding and encoding twice each: through the codec filter inside this process, and
// by launching the ffmpeg command for the same job. The first call to media() builds the shared
// input, an AAC file plus its raw float samples, and later benchmarks reuse it. The filter
// benchmarks post stream info, then packets, then end of stream, and drain the filter and its sink
// before an iteration ends. All four publish an "fps" counter, so their figures compare directly.
// This rate must agree with the literal 48000 in the encode command.
constexpr int kRate = 48000;
constexpr int kSamplesPerPacket = 1024;

struct Media {
    // The steps build on each other: in.m4a must exist before ffmpeg can unpack it into in.f32,
    // which is then loaded into memory. The log levels are set first so that filter messages do
    // not disturb the timings.
    Media() {
        utility::logger::set_level("avadecoder", utility::logger::WARNING);
        utility::logger::set_level("avaencoder", utility::logger::WARNING);
        testing::make_audio(dir.file("in.m4a"), "-c:a aac -ac 2 -b:a 128k", kRate, "20");
        testing::run("ffmpeg -nostdin -y -loglevel error -i '" + dir.file("in.m4a") +
                     "' -f f32le -c:a pcm_f32le '" + dir.file("in.f32") + "'");
        std::ifstream raw(dir.file("in.f32"), std::ios::binary);
        interleaved.assign(std::istreambuf_iterator<char>(raw), {});
    }
    testing::TempDir dir;
    std::vector<char> interleaved;
};

// Built on first use and kept until the program ends. Each benchmark calls this before its timed
// loop, so the cost of making the files is not measured.
Media& media() {
    static Media made;
    return made;
}

class Counter : public Filter {
public:
    void default_handler(const MessageBase*) override { ++seen; }
    std::atomic<std::size_t> seen{0};
};

// Wall-clock time of the whole command, process start included. The steady clock cannot jump when
// the system time is adjusted.
double seconds_of(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    testing::run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stereo sample takes 2 * 4 bytes, so exactly 20 s would be 960000 samples, or 960000 / 1024 =
// 937.5 frames. The last division is in floating point and keeps the fraction.
double frames() {
    return double(media().interleaved.size() / (2 * sizeof(float))) / kSamplesPerPacket;
}

void BM_DecodeFilter(benchmark::State& state) {
    const auto audio = testing::demux_audio(media().dir.file("in.m4a"));
    for (auto _ : state) {
        // End of stream closes each run, so every iteration builds a new decoder and sink, and
        // their construction is part of the time.
        auto decoder = boost::make_shared<AVAudioDecoder>(false, 1000);
        auto sink = boost::make_shared<Counter>();
        decoder->connect(sink);
        decoder->post(MessagePtr(audio.info));
        for (const auto& packet : audio.packets) decoder->post(MessagePtr(packet));
        decoder->post(MessagePtr(new command::EndOfStream(audio.info)));
        // Posting only queues work for the filter; without this wait the iteration would end
        // before the decoding did.
        testing::drain(decoder, sink);
    }
    // The library multiplies the value by the iteration count and divides by the elapsed time:
    // 937.5 frames at 0.05 s per iteration show as 18750 fps.
    state.counters["fps"] =
        benchmark::Counter(frames(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeFfmpegCommand(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -loglevel error -i '" +
                                media().dir.file("in.m4a") +
                                "' -f f32le -c:a pcm_f32le -y /dev/null";
    for (auto _ : state) state.SetIterationTime(seconds_of(command));
    state.counters["fps"] =
        benchmark::Counter(frames(), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeFilter(benchmark::State& state) {
    const auto* interleaved = reinterpret_cast<const float*>(media().interleaved.data());
    const std::size_t total = media().interleaved.size() / (2 * sizeof(float));
    // The native encoder takes planar floats: one plane per channel, as the
    // filters upstream deliver them.
    const command::ChannelPtr channel(new command::ChannelImpl("bench"));
    // With a time base of 1/48000 one tick is one sample, so the index of a packet's first sample
    // serves as its timestamp. The planar float format has to match the layout written by the loop
    // below.
    const command::AudioStreamInfoPtr planar(new command::AudioStreamInfoImpl(
        channel, "audio", "", 0, {1, kRate}, "", kRate, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_FLTP));
    const std::size_t packet_bytes = kSamplesPerPacket * 2 * sizeof(float);
    std::vector<MessagePtr> planar_packets;
    // Only full packets are made. Of 960000 samples, 937 packets are cut and the last 512 samples
    // are left out.
    for (std::size_t first = 0; first + kSamplesPerPacket <= total; first += kSamplesPerPacket) {
        command::MediaPacketImplPtr packet(new command::MediaPacketImpl(
            planar, packet_bytes, static_cast<std::int64_t>(first), true, 0));
        auto* out = reinterpret_cast<float*>(packet->mutable_data());
        for (int i = 0; i < kSamplesPerPacket; ++i) {
            // Splits L R L R into one run per channel: for first = 1024 and i = 1, floats 2050 and
            // 2051 go to out[1] and out[1025].
            out[i] = interleaved[2 * (first + i)];
            out[kSamplesPerPacket + i] = interleaved[2 * (first + i) + 1];
        }
        planar_packets.emplace_back(packet);
    }
    for (auto _ : state) {
        auto encoder = boost::make_shared<AVAudioEncoder>("aac");
        encoder->set_option("b", "128000");
        auto sink = boost::make_shared<Counter>();
        encoder->connect(sink);
        encoder->post(MessagePtr(planar));
        for (const auto& packet : planar_packets) encoder->post(packet);
        encoder->post(MessagePtr(new command::EndOfStream(planar)));
        testing::drain(encoder, sink);
    }
    // Counts the packets really posted rather than frames(), which would include the fraction left
    // out above.
    state.counters["fps"] = benchmark::Counter(double(planar_packets.size()),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeFfmpegCommand(benchmark::State& state) {
    // Raw samples carry no header, so format, rate and channel count must be given before -i. The
    // null output encodes without writing a file.
    const std::string command = "ffmpeg -nostdin -loglevel error -f f32le -ar 48000 -ac 2 -i '" +
                                media().dir.file("in.f32") + "' -c:a aac -b:a 128k -f null -";
    for (auto _ : state) state.SetIterationTime(seconds_of(command));
    state.counters["fps"] =
        benchmark::Counter(frames(), benchmark::Counter::kIsIterationInvariantRate);
}

// The filter works on a thread of its own, so CPU time of the benchmark thread would miss most of
// the cost; real time covers it.
BENCHMARK(BM_DecodeFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFfmpegCommand)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EncodeFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeFfmpegCommand)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
