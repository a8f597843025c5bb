// Remux (demux to mux, no transcode) of a 60-second 720p H.264/AAC file
// through the engine's demuxer and muxer filters, beside `ffmpeg -c copy` of
// the same file into the same container, in one run. Counters: engine_s,
// ffmpeg_s and their ratio (engine / ffmpeg).
#include <chrono>
#include <filesystem>
#include <future>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "sink/av_muxer.h"
#include "source/av_demuxer.h"
#include "source/testing/media_fixtures.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace lumora = zq::vornik::lumora;

namespace {

// Times the engine's demuxer and muxer against ffmpeg copying the same file to MPEG-TS, one after
// the other in each iteration. This function makes the input on its first call and keeps the path
// in a static, so later calls return it without looking at dir, and the first directory must
// outlive them all. engine_remux() wires up the filters, starts them and waits until the muxer has
// worked through its queue. The benchmark adds up both times and turns them into averages and a
// ratio.
const std::string& input_file(const utility::testing::TempDir& dir) {
    static const std::string path = [&] {
        const std::string file = dir.file("in720p.mp4");
        lumora::testing::run_command(std::string(lumora::testing::kFfmpeg) +
                                     "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 "
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 "
                                     "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac " + file);
        return file;
    }();
    return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double engine_remux(const std::string& input, const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    // The stream names begin with "cam", the name given to the demuxer below; the two have to be
    // changed together.
    auto muxer = boost::make_shared<lumora::AVMuxer>(
        output, "", "", lumora::AVMuxer::StreamList{{"cam.v.0", -1}, {"cam.a.0", -1}}, "mpegts", 0, 0);
    auto demuxer = boost::make_shared<lumora::AVDemuxer>(lumora::DemuxerSettings(input));
    demuxer->set_name("cam");
    auto watcher = boost::make_shared<lumora::testing::Collector>();
    demuxer->connect(muxer);
    // The watcher gets the same messages as the muxer, which gives this thread something to wait
    // on. Both are connected before the start, so neither misses the beginning.
    demuxer->connect(watcher);
    lumora::send_start_all(demuxer);
    // Stop reaching the watcher shows that the demuxer is finished, not the muxer, which may still
    // have packets waiting.
    watcher->wait([](const auto& seen) { return lumora::testing::count_of<lumora::command::Stop>(seen) > 0; });
    std::promise<void> done;
    // Queued behind the remaining packets, this command runs only when the muxer has got through
    // them. The callback refers to the local promise, which stays alive because the next line
    // waits for it.
    muxer->post(lumora::MessagePtr(new lumora::command::FilterCommand(muxer, [&done] { done.set_value(); })));
    done.get_future().wait();
    return seconds_since(start);
}

// Covers the start of the ffmpeg process as well as the copy, while the engine's time covers
// building its filters.
double ffmpeg_remux(const std::string& input, const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    lumora::testing::run_command(std::string(lumora::testing::kFfmpeg) + "-i " + input + " -c copy -f mpegts " +
                                 output);
    return seconds_since(start);
}

void BM_Remux720p60s(benchmark::State& state) {
    utility::logger::set_default_level(utility::logger::WARNING);
    // Static because the library may call this function more than once, while the input path
    // inside it is made only once.
    static utility::testing::TempDir dir;
    const std::string& input = input_file(dir);
    double engine_total = 0;
    double ffmpeg_total = 0;
    for (auto _ : state) {
        const double engine = engine_remux(input, dir.file("engine.ts"));
        const double ffmpeg = ffmpeg_remux(input, dir.file("ffmpeg.ts"));
        engine_total += engine;
        ffmpeg_total += ffmpeg;
        // Only the engine's time becomes the benchmark's own figure; ffmpeg's shows up in the
        // counters alone.
        state.SetIterationTime(engine);
        // Both outputs are deleted so that every iteration writes new files and the disk does not
        // fill up.
        std::filesystem::remove(dir.file("engine.ts"));
        std::filesystem::remove(dir.file("ffmpeg.ts"));
    }
    state.counters["engine_s"] = engine_total / state.iterations();
    state.counters["ffmpeg_s"] = ffmpeg_total / state.iterations();
    // A ratio of sums, not a mean of ratios: totals of 1.2 s and 1.5 s give 0.8, and below 1 the
    // engine is faster.
    state.counters["ratio"] = engine_total / ffmpeg_total;
}
BENCHMARK(BM_Remux720p60s)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
