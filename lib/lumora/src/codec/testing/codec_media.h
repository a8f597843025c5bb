#pragma once

// Small media for the codec tests, made at test time with the ffmpeg
// command, and a demuxer that turns a file into the messages a source would
// send: the channel, a video description and AVMediaPkt packets.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "codec/av_media_pkt.h"
#include "messages/channel.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumora-codec-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command line; throws with the line when it fails.
inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// testsrc of the given size and rate, `seconds` long, encoded with
// `video_args` (such as "-c:v libx264 -g 10 -bf 0") into `path`.
inline void make_video(const std::string& path, const std::string& video_args,
                       const std::string& size = "64x48", int rate = 25,
                       const std::string& seconds = "1") {
    run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=" + size +
        ":rate=" + std::to_string(rate) + " -t " + seconds + " " + video_args + " '" + path + "'");
}

// Output of a command line, with surrounding white space removed.
inline std::string capture(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

struct DemuxedVideo {
    command::ChannelPtr channel;
    command::VideoStreamInfoPtr info;
    std::vector<AVMediaPktPtr> packets;
};

// Reads the first video stream of a file into packets of one description.
inline DemuxedVideo demux_video(const std::string& path, const std::string& name = "video") {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    struct Close {
        AVFormatContext*& format;
        ~Close() { avformat_close_input(&format); }
    } close{format};
    if (avformat_find_stream_info(format, nullptr) < 0) throw std::runtime_error("no stream info");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw std::runtime_error("no video stream");
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;

    DemuxedVideo video;
    video.channel = new command::ChannelImpl("channel");
    const AVRational rate = stream->avg_frame_rate.den ? stream->avg_frame_rate : AVRational{25, 1};
    const AVRational aspect =
        parameters->sample_aspect_ratio.num ? parameters->sample_aspect_ratio : AVRational{1, 1};
    video.info = new command::VideoStreamInfoImpl(
        video.channel, name, avcodec_get_name(parameters->codec_id),
        static_cast<std::uint32_t>(parameters->bit_rate / 8),
        {stream->time_base.num, stream->time_base.den},
        std::string(reinterpret_cast<const char*>(parameters->extradata),
                    static_cast<std::size_t>(parameters->extradata_size)),
        parameters->width, parameters->height, {rate.num, rate.den}, {aspect.num, aspect.den},
        static_cast<AVPixelFormat>(parameters->format), {}, parameters);

    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            AVMediaPktPtr message(new AVMediaPkt);
            av_packet_move_ref(message->packet, packet);
            message->stream_info = video.info;
            video.packets.push_back(message);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return video;
}

}  // namespace zq::vornik::lumora::testing
