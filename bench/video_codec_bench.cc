// Frames per second of the video codec filters against the ffmpeg command
// on the same 720p input with the same codec settings: decoding an H.264
// file to raw pictures, and encoding raw pictures with libx264. The ratio
// filter / command is what matters; both run in the same process run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "codec/av_video_decoder.h"
#include "codec/av_video_encoder.h"
#include "codec/testing/codec_media.h"
#include "codec/testing/pipeline.h"
#include "messages/media_packet_impl.h"
#include "utility/logger.h"

namespace {

using namespace zq::vornik::lumora;

// Measures H.264 decoding and libx264 encoding, each through the codec filter in this process and
// through the ffmpeg command. All four benchmarks share one lazily built Media, which holds a
// short clip as a file and its raw pictures both on disk and in memory. The filter benchmarks post
// stream info, packets and end of stream, then drain the codec before the sink. The commands are
// timed from outside as whole processes. This count has to match the clip made in Media: 4 s at 25
// fps is 100 pictures.
constexpr int kFrames = 100;
constexpr int kWidth = 1280, kHeight = 720;
// YUV 4:2:0 has a full-size luma plane and two chroma planes of a quarter each, so a picture takes
// 1280 * 720 * 3 / 2 = 1382400 bytes.
constexpr std::size_t kPictureBytes = kWidth * kHeight * 3 / 2;
// Goes to the ffmpeg command only. The filter gets its preset through set_option(), so a change
// here must be repeated there.
const char kEncoderSettings[] = "-preset veryfast -threads 0";

struct Media {
    // The clip is encoded first and then unpacked into in.yuv, so the encoders work on the decoded
    // form of the very clip the decoders read.
    Media() {
        utility::logger::set_level("avvdecoder", utility::logger::WARNING);
        utility::logger::set_level("avvencoder", utility::logger::WARNING);
        testing::make_video(dir.file("in.mp4"), "-c:v libx264 -preset veryfast -g 50", "1280x720",
                            25, "4");
        testing::run("ffmpeg -nostdin -y -loglevel error -i '" + dir.file("in.mp4") +
                     "' -f rawvideo -pix_fmt yuv420p '" + dir.file("in.yuv") + "'");
        std::ifstream raw(dir.file("in.yuv"), std::ios::binary);
        // All pictures stay in memory until the program ends, about 138 MB for 100 of them.
        pictures.assign(std::istreambuf_iterator<char>(raw), {});
    }
    testing::TempDir dir;
    std::vector<char> pictures;
};

// The first caller pays for making the clip; each benchmark calls this before its timed loop, so
// that cost stays out of the results.
Media& media() {
    static Media made;
    return made;
}

// Counts what reaches it without keeping it.
class Counter : public Filter {
public:
    void default_handler(const MessageBase*) override { ++seen; }
    std::atomic<std::size_t> seen{0};
};

double seconds_of(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    testing::run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DecodeFilter(benchmark::State& state) {
    // Demuxed ahead of the loop, so the filter's time has no file reading in it, while the
    // command's time does.
    const auto video = testing::demux_video(media().dir.file("in.mp4"));
    for (auto _ : state) {
        auto decoder = boost::make_shared<AVVideoDecoder>(false, 1000, "", false, "", false, false);
        auto sink = boost::make_shared<Counter>();
        decoder->connect(sink);
        decoder->post(MessagePtr(video.info));
        for (const auto& packet : video.packets) decoder->post(MessagePtr(packet));
        decoder->post(MessagePtr(new command::EndOfStream(video.info)));
        // The order matters: the decoder can still send pictures until it is drained, so a sink
        // drained first might be empty only for the moment.
        testing::drain(decoder);
        testing::drain(sink);
    }
    // Takes one packet as one picture, so the count follows the file that was really demuxed.
    state.counters["fps"] =
        benchmark::Counter(double(video.packets.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeFfmpegCommand(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -loglevel error -threads 0 -i '" +
                                media().dir.file("in.mp4") +
                                "' -f rawvideo -pix_fmt yuv420p -y /dev/null";
    // The registration below uses manual time, so the measured run of the command is what counts,
    // not the time of the loop body.
    for (auto _ : state) state.SetIterationTime(seconds_of(command));
    state.counters["fps"] = benchmark::Counter(100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeFilter(benchmark::State& state) {
    auto& pictures = media().pictures;
    const command::ChannelPtr channel(new command::ChannelImpl("bench"));
    // The time base of 1/25 makes one tick one picture. Size and pixel format must agree with
    // kPictureBytes, which sets the size of every packet.
    const command::VideoStreamInfoPtr raw(new command::VideoStreamInfoImpl(
        channel, "video", "rawvideo", 0, {1, 25}, "", kWidth, kHeight, {25, 1}, {1, 1},
        AV_PIX_FMT_YUV420P));
    std::vector<MessagePtr> packets;
    for (int i = 0; i < kFrames; ++i) {
        // Timestamps run from 1 to 100, one tick per picture.
        boost::intrusive_ptr<command::MediaPacketImpl> packet(
            new command::MediaPacketImpl(raw, kPictureBytes, i + 1, true, 0));
        // Picture i starts at i * kPictureBytes, so picture 2 is read from byte 2764800. The
        // buffer must hold at least kFrames pictures.
        std::memcpy(packet->mutable_data(), pictures.data() + i * kPictureBytes, kPictureBytes);
        packets.emplace_back(packet);
    }
    for (auto _ : state) {
        auto encoder = boost::make_shared<AVVideoEncoder>("libx264", "", true, false);
        // Set before the stream info is posted, so that the option is in place when the encoder
        // gets its first message.
        encoder->set_option("preset", "veryfast");
        auto sink = boost::make_shared<Counter>();
        encoder->connect(sink);
        encoder->post(MessagePtr(raw));
        // The same packets are posted again in every iteration, which keeps the copying of
        // pictures out of the timed part.
        for (const auto& packet : packets) encoder->post(packet);
        encoder->post(MessagePtr(new command::EndOfStream(raw)));
        testing::drain(encoder);
        testing::drain(sink);
    }
    state.counters["fps"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeFfmpegCommand(benchmark::State& state) {
    // Raw video has no header, so pixel format, size and rate are spelled out before -i and must
    // match the constants above. The null output discards the encoded stream.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 25 -i '" +
        media().dir.file("in.yuv") + "' -frames:v " + std::to_string(kFrames) +
        " -c:v libx264 " + kEncoderSettings + " -f null -";
    for (auto _ : state) state.SetIterationTime(seconds_of(command));
    state.counters["fps"] =
        benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// The filters do their work on other threads, so elapsed time is used; the command benchmarks
// supply their own times.
BENCHMARK(BM_DecodeFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFfmpegCommand)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EncodeFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeFfmpegCommand)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
