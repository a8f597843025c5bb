#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace zq::vornik::lumora::ffmpeg {

// Deleters of FFmpeg objects held in smart handles.
struct close_format_input {  // an opened input
    void operator()(AVFormatContext* context) const;
};
struct free_format_context {  // an output, never opened as input
    void operator()(AVFormatContext* context) const;
};
struct free_codec_context {
    void operator()(AVCodecContext* context) const;
};
struct free_av_dict {
    void operator()(AVDictionary* dictionary) const;
};
struct free_av_frame {
    void operator()(AVFrame* frame) const;
};
struct free_sws_context {
    void operator()(SwsContext* context) const;
};
struct free_swr_context {
    void operator()(SwrContext* context) const;
};
struct free_avio_context {  // with the buffer it owns
    void operator()(AVIOContext* context) const;
};
struct free_audio_fifo {
    void operator()(AVAudioFifo* fifo) const;
};

using InputContextPtr = std::unique_ptr<AVFormatContext, close_format_input>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, free_format_context>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, free_codec_context>;
using DictionaryPtr = std::unique_ptr<AVDictionary, free_av_dict>;
using FramePtr = std::unique_ptr<AVFrame, free_av_frame>;
using SwsContextPtr = std::unique_ptr<SwsContext, free_sws_context>;
using SwrContextPtr = std::unique_ptr<SwrContext, free_swr_context>;
using AvioContextPtr = std::unique_ptr<AVIOContext, free_avio_context>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, free_audio_fifo>;

// The next registered codec (decoder or encoder) with this id, continuing
// FFmpeg's codec iteration from `state`; null when none remains.
const AVCodec* find_codec(AVCodecID id, void** state);

// A buffer of silence for `samples` samples of `channels` channels (planar
// formats get one plane per channel inside the one buffer) and its size in
// bytes. Free it with av_free. Throws std::invalid_argument for values
// FFmpeg cannot size, std::bad_alloc when out of memory.
std::pair<std::uint8_t*, int> alloc_audio_samples(int samples, int channels, AVSampleFormat format);

// A handle of stream `index` that shares ownership of its format context.
std::shared_ptr<AVStream> stream_of(const std::shared_ptr<AVFormatContext>& context, unsigned index);

}  // namespace zq::vornik::lumora::ffmpeg

std::ostream& operator<<(std::ostream& out, const AVRational& rational);
