#pragma once

// Audio for the codec tests: a sine made with the ffmpeg command and a
// demuxer that turns a file into what a source would send.

#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "codec/av_media_pkt.h"
#include "codec/testing/codec_media.h"
#include "messages/channel.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora::testing {

// A sine of `seconds` at `rate` Hz encoded with `audio_args` (such as
// "-c:a aac -ac 2") into `path`.
inline void make_audio(const std::string& path, const std::string& audio_args, int rate = 44100,
                       const std::string& seconds = "1") {
    run("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=" +
        std::to_string(rate) + " -t " + seconds + " " + audio_args + " '" + path + "'");
}

struct DemuxedAudio {
    command::ChannelPtr channel;
    command::AudioStreamInfoPtr info;
    std::vector<AVMediaPktPtr> packets;
};

// Reads the first audio stream of a file into packets of one description.
// A `claimed_rate` above 0 replaces the sample rate the description gives.
inline DemuxedAudio demux_audio(const std::string& path, const std::string& name = "audio",
                                int claimed_rate = 0) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    struct Close {
        AVFormatContext*& format;
        ~Close() { avformat_close_input(&format); }
    } close{format};
    if (avformat_find_stream_info(format, nullptr) < 0) throw std::runtime_error("no stream info");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) throw std::runtime_error("no audio stream");
    const AVStream* stream = format->streams[index];
    const AVCodecParameters* parameters = stream->codecpar;

    DemuxedAudio audio;
    audio.channel = new command::ChannelImpl("channel");
    const std::uint64_t layout =
        parameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? parameters->ch_layout.u.mask : 0;
    audio.info = new command::AudioStreamInfoImpl(
        audio.channel, name, avcodec_get_name(parameters->codec_id),
        static_cast<std::uint32_t>(parameters->bit_rate / 8),
        {stream->time_base.num, stream->time_base.den},
        std::string(reinterpret_cast<const char*>(parameters->extradata),
                    static_cast<std::size_t>(parameters->extradata_size)),
        claimed_rate > 0 ? claimed_rate : parameters->sample_rate, layout,
        static_cast<AVSampleFormat>(parameters->format), {}, parameters);

    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            AVMediaPktPtr message(new AVMediaPkt);
            av_packet_move_ref(message->packet, packet);
            message->stream_info = audio.info;
            audio.packets.push_back(message);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return audio;
}

}  // namespace zq::vornik::lumora::testing
