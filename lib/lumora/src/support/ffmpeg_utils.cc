/*
 * Ties FFmpeg's C objects to C++ ownership and adds small helpers for codec lookup, silent audio
 * buffers, stream handles and printing rationals. The deleters receive the pointer by value, so
 * FFmpeg functions that null their argument clear only the local copy.
 */
#include "support/ffmpeg_utils.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "support/ffmpeg_error.h"

namespace zq::vornik::lumora::ffmpeg {

void close_format_input::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void free_format_context::operator()(AVFormatContext* context) const { avformat_free_context(context); }
void free_codec_context::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void free_av_dict::operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
void free_av_frame::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void free_sws_context::operator()(SwsContext* context) const { sws_freeContext(context); }
void free_swr_context::operator()(SwrContext* context) const { swr_free(&context); }
void free_audio_fifo::operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }

void free_avio_context::operator()(AVIOContext* context) const {
    if (!context) return;
    // The buffer goes first because its address is read from the context, and freeing the context
    // does not free it.
    av_freep(&context->buffer);
    av_freep(&context);
}

// Start with *state null and pass the same state again to resume just after the previous match.
const AVCodec* find_codec(AVCodecID id, void** state) {
    while (const AVCodec* codec = av_codec_iterate(state))
        if (codec->id == id) return codec;
    return nullptr;
}

std::pair<std::uint8_t*, int> alloc_audio_samples(int samples, int channels, AVSampleFormat format) {
    // Alignment 1 means no padding: 1024 stereo samples of 16 bits take 1024 * 2 * 2 = 4096 bytes,
    // packed or planar.
    const int size = av_samples_get_buffer_size(nullptr, channels, samples, format, 1);
    if (size < 0)
        throw std::invalid_argument("audio samples: " + ffmpeg_error_string(size));
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(size > 0 ? size : 1));
    if (!buffer) throw std::bad_alloc();
    // Planar formats need a pointer per channel; packed ones use just the first.
    std::vector<std::uint8_t*> planes(std::max(channels, 1));
    av_samples_fill_arrays(planes.data(), nullptr, buffer, channels, samples, format, 1);
    av_samples_set_silence(planes.data(), 0, samples, channels, format);
    return {buffer, size};
}

std::shared_ptr<AVStream> stream_of(const std::shared_ptr<AVFormatContext>& context, unsigned index) {
    if (!context || index >= context->nb_streams)
        throw std::out_of_range("no stream " + std::to_string(index));
    // The aliasing constructor points at the stream but counts references on the context, which
    // owns the stream and so stays alive with the handle.
    return std::shared_ptr<AVStream>(context, context->streams[index]);
}

}  // namespace zq::vornik::lumora::ffmpeg

std::ostream& operator<<(std::ostream& out, const AVRational& rational) {
    return out << "AVRational(" << rational.num << '/' << rational.den << ')';
}
