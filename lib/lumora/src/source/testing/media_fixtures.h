#pragma once

// Small media files made with the ffmpeg command for the demuxer and muxer
// tests, and a filter that keeps what it receives.

#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "filter/filter.h"
#include "messages/commands.h"

namespace zq::vornik::lumora::testing {

inline void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen: " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

constexpr const char* kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
// One second of 25 pictures (a key frame every 10) and a 440 Hz tone.
constexpr const char* kSources =
    "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";

// An MPEG-TS file with programs 1 (PIDs 256, 257) and 2 (PIDs 258, 259),
// each a video and an audio stream.
inline std::string make_two_program_ts(const std::string& path) {
    run_command(std::string(kFfmpeg) + kSources +
                "-map 0:v -map 1:a -map 0:v -map 1:a -c:v mpeg2video -g 10 -c:a mp2 "
                "-program program_num=1:title=first:st=0:st=1 -program program_num=2:title=second:st=2:st=3 "
                "-mpegts_start_pid 256 " + path);
    return path;
}

inline std::string make_mp4(const std::string& path) {
    run_command(std::string(kFfmpeg) + kSources +
                "-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac -metadata:s:a:0 language=eng " +
                path);
    return path;
}

// `seconds` of 25 pictures per second, a key frame every 10, in H.264 and AAC.
inline std::string make_long_mp4(const std::string& path, int seconds) {
    const std::string d = std::to_string(seconds);
    run_command(std::string(kFfmpeg) + "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + d +
                " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                " -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac " + path);
    return path;
}

inline std::string make_flv(const std::string& path) {
    run_command(std::string(kFfmpeg) + kSources + "-c:v flv -g 10 -c:a aac -ar 44100 " + path);
    return path;
}

// ffprobe's packet lines "stream_index,pts,dts,flags" of a file.
inline std::vector<std::string> probe_packets(const std::string& path) {
    const std::string text = command_output(
        "ffprobe -v error -show_entries packet=stream_index,pts,dts,flags -of csv=p=0 '" + path + "'");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The number of decodable video frames ffprobe finds; -1 when it cannot
// read the file.
inline int probe_video_frames(const std::string& path) {
    const std::string text = command_output("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                            "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

// Keeps every message it handles and lets a test wait for a condition on
// them.
class Collector : public Filter {
public:
    void default_handler(const MessageBase* message) override {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(message);
        changed_.notify_all();
        if (on_message) on_message();
    }

    // Called after each message, on the collector's worker (for example to
    // wake a test's reactor loop).
    std::function<void()> on_message;

    // Waits until `done` holds for what has arrived; false after 20 s.
    bool wait(const std::function<bool(const std::vector<MessagePtr>&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(seen_); });
    }

    std::vector<MessagePtr> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MessagePtr> seen_;
};

template <typename T>
std::size_t count_of(const std::vector<MessagePtr>& messages) {
    std::size_t count = 0;
    for (const auto& message : messages) count += dynamic_cast<const T*>(message.get()) != nullptr;
    return count;
}

template <typename T>
std::vector<boost::intrusive_ptr<const T>> all_of(const std::vector<MessagePtr>& messages) {
    std::vector<boost::intrusive_ptr<const T>> out;
    for (const auto& message : messages) {
        if (const auto* typed = dynamic_cast<const T*>(message.get())) out.emplace_back(typed);
    }
    return out;
}

}  // namespace zq::vornik::lumora::testing
