/*
 * Runs a still picture as a video stream. handler() puts worker() on one pool shared by all
 * demuxers, and worker() opens the picture, learns its codec and size, sends channel and stream
 * info, then sends the one packet it read again with rising timestamps. A run holds only a weak
 * pointer to its filter and locks it anew through reach(), so dropping the filter ends even a run
 * without end. Channel and stream info go out only after the opening checks have passed; before
 * that a failure sends StopAll and nothing else.
 */
#include "source/av_pic_demuxer.h"

#include <cmath>
#include <iostream>
#include <numeric>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <boost/thread/thread.hpp>

#include "codec/av_media_pkt.h"
#include "messages/channel.h"
#include "messages/stream_info_impl.h"
#include "support/ffmpeg_error.h"
#include "support/ffmpeg_init.h"
#include "support/ffmpeg_utils.h"
#include "utility/logger.h"
#include "utility/thread_pool.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("picdemuxer");

namespace {

// The filter went away while a run still needed it.
struct Gone : std::exception {
    const char* what() const noexcept override { return "Gone."; }
};

utility::ThreadPool& run_pool() {
    static utility::ThreadPool pool("picdemuxer", 30, -1);
    return pool;
}

// Locks the filter for one use. Called as reach(weak)->x, the strong reference lasts only for that
// full expression, so the filter may go between two calls and each use has to lock again.
boost::shared_ptr<AVPicDemuxer> reach(const boost::weak_ptr<AVPicDemuxer>& weak) {
    auto filter = weak.lock();
    if (!filter) throw Gone();
    return filter;
}

class RunScope : public utility::logger::Scope {
public:
    explicit RunScope(std::string text) : text_(std::move(text)) {}
    void print(std::ostream& out) const override { out << text_; }

private:
    std::string text_;
};

}  // namespace

AVPicDemuxer::AVPicDemuxer(std::string uri, std::int32_t fpsnum, std::int32_t fpsden, std::string time)
    : uri_(std::move(uri)), fpsnum_(fpsnum), fpsden_(fpsden), time_(std::move(time)) {
    // The worker later builds rationals from both numbers and divides by them, so zero and
    // negative values are refused here, before any run exists.
    if (fpsnum_ <= 0 || fpsden_ <= 0) throw std::invalid_argument("PicDemuxer: fpsnum and fpsden must be positive");
    // A function-local static is initialised once even when several threads construct demuxers, so
    // FFmpeg is set up by the first one only.
    static const bool initialised = (ffmpeg::ffmpeg_init(), true);
    (void)initialised;
    // Creates the pool together with the first demuxer instead of with the first run.
    run_pool();
}

AVPicDemuxer::~AVPicDemuxer() { stop_worker(); }

void AVPicDemuxer::set_option(const std::string& key, const std::string& value) { options_[key] = value; }

void AVPicDemuxer::handler(const command::StartAll*) {
    // shared_from_this() needs the demuxer to be owned by a shared_ptr. The task captures a weak
    // pointer, so a queued or running run does not keep the filter alive.
    boost::weak_ptr<AVPicDemuxer> weak(boost::dynamic_pointer_cast<AVPicDemuxer>(shared_from_this()));
    run_pool().schedule([weak] { worker(weak); });
}

// Folds the pieces from left to right, multiplying by 60 at each colon: "1:30" gives 1, then 1 *
// 60 + 30 = 90 seconds. A total that is zero or negative gives 0, the same value as "inf".
std::int64_t AVPicDemuxer::packet_count(const std::string& time, std::int32_t fpsnum, std::int32_t fpsden) {
    if (time == "inf") return 0;
    double total = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = time.find(':', start);
        // For the last piece colon is npos and the length is huge, which substr cuts to the end of
        // the text. stod ignores what follows the number, so "2s" counts as 2, and it throws on an
        // empty piece.
        total = total * 60 + std::stod(time.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Rounds a started frame up: 0.5 s at 25/1 is 12.5 and gives 13 packets, 10 s at 30000/1001 is
    // about 299.7 and gives 300.
    const double count = std::ceil(static_cast<double>(fpsnum) * total / fpsden);
    return count > 0 ? static_cast<std::int64_t>(count) : 0;
}

void AVPicDemuxer::worker(boost::weak_ptr<AVPicDemuxer> weak) {
    // The pool interrupts its workers at exit; a demuxer destroyed here must
    // still join its own worker thread rather than be cut off in the middle.
    boost::this_thread::disable_interruption no_interruption;
    ULOG_NOTICE(log_group) << "starting...";
    // The settings are copied into locals, so the opening steps can use them without holding the
    // filter.
    const std::int32_t fpsnum = reach(weak)->fpsnum_;
    const std::int32_t fpsden = reach(weak)->fpsden_;
    const std::string uri = reach(weak)->uri_;
    const std::string time = reach(weak)->time_;
    const command::ChannelPtr channel(new command::ChannelImpl(uri));
    const std::string name = reach(weak)->name();
    const std::int64_t count = packet_count(time, fpsnum, fpsden);

    RunScope scope("picdemuxer[" + name + "] channel=" + uri);
    ULOG_NOTICE(log_group) << "started";
    const auto stop_all = [&weak] { reach(weak)->send(MessagePtr(new command::StopAll)); };

    ffmpeg::InputContextPtr input;
    {
        // avformat_open_input allocates the context itself and leaves nothing to free when it
        // fails, so the smart pointer takes over only after success.
        AVFormatContext* opened = nullptr;
        const int result = avformat_open_input(&opened, uri.c_str(), nullptr, nullptr);
        if (result < 0) {
            ULOG_ERROR(log_group) << "Open error, err=" << ffmpeg::ffmpeg_error_string(result);
            stop_all();
            return;
        }
        input.reset(opened);
    }
    ULOG_NOTICE(log_group) << "successfully opened";
    // Set after the open and before the probe, so these values cannot influence the opening
    // itself. The results are ignored: a key the context does not know does not end the run.
    for (const auto& [key, value] : reach(weak)->options_) av_opt_set(input.get(), key.c_str(), value.c_str(), 0);

    // A picture that cannot be probed, or whose first stream is no picture,
    // ends the run like the other opening failures.
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams == 0) {
        ULOG_ERROR(log_group) << "avformat_find_stream_info failed";
        stop_all();
        return;
    }
    const AVStream* stream = input->streams[0];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        ULOG_ERROR(log_group) << "cannot find decoder for " << static_cast<int>(stream->codecpar->codec_id);
        stop_all();
        return;
    }
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        avcodec_open2(context.get(), decoder, nullptr) != 0) {
        ULOG_ERROR(log_group) << "avcodec_open2(" << decoder->name << ") error";
        stop_all();
        return;
    }
    ULOG_NOTICE(log_group) << "codec=" << context->codec->name << " id=" << static_cast<int>(context->codec_id);
    // A sound file gets this far, since it also has a decoder; the stream type is what turns it
    // away.
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || context->width <= 0 || context->height <= 0) {
        ULOG_ERROR(log_group) << "the first stream of " << uri << " is not a picture";
        stop_all();
        return;
    }

    const boost::rational<int> fps(fpsnum, fpsden);
    // A negative error code from FFmpeg becomes 0, which gives a bitrate of 0.
    const int picture_size = std::max(0, av_image_get_buffer_size(context->pix_fmt, context->width,
                                                                  context->height, 1));
    // Taking out the common divisor first keeps the product small. A 64x48 RGB24 picture has size
    // 9216; at 30000/1001 the divisor is 1 and the result is 9216 * 30000 / 1001 = 276203. With
    // size 0 the divisor equals the denominator, so the last division is by 1.
    const std::int64_t divisor = std::gcd<std::int64_t>(picture_size, fps.denominator());
    const auto bitrate = static_cast<std::uint32_t>(picture_size / divisor * fps.numerator() /
                                                    (fps.denominator() / divisor));
    const command::VideoStreamInfoPtr info(new command::VideoStreamInfoImpl(
        channel, name, decoder->name, bitrate, boost::rational<int>(fpsden, fpsnum), "", context->width,
        context->height, fps, {0, 1}, context->pix_fmt));
    // Receivers get the channel before the stream that refers to it, and both before the first
    // packet.
    reach(weak)->send(channel);
    reach(weak)->send(info);

    AVMediaPktPtr read(new AVMediaPkt);
    if (const int result = av_read_frame(input.get(), read->packet); result < 0)
        ULOG_NOTICE(log_group) << "av_read_frame:" << ffmpeg::ffmpeg_error_string(result);

    try {
        for (std::int64_t index = 0; count == 0 || index < count;) {
            // The strong reference lasts for one round. Once the filter has gone, the next reach()
            // throws Gone, the only way out of the loop when count is 0 and sending succeeds.
            const auto filter = reach(weak);
            AVMediaPktPtr packet(new AVMediaPkt);
            // Adds a reference to the buffer that was read, so each message has its own timestamps
            // while the picture bytes are not copied.
            if (av_packet_ref(packet->packet, read->packet) < 0) throw std::bad_alloc();
            // The time base is one frame period, fpsden/fpsnum, so the frame index already is the
            // timestamp.
            packet->packet->pts = index;
            packet->packet->dts = index;
            ULOG_DEBUG(log_group) << "  ITERATION  " << index << "  PTS:  " << packet->packet->pts;
            ++index;
            packet->stream_info = info;
            filter->send(packet);
        }
    } catch (const Gone&) {
        std::cerr << "Gone." << std::endl;
        return;
    }
    ULOG_NOTICE(log_group) << "pic demuxing done";
    // Decoder and input are closed before the end is announced; info stays valid because it is
    // held separately.
    context.reset();
    input.reset();
    reach(weak)->send(MessagePtr(new command::EndOfStream(info)));
    reach(weak)->send(MessagePtr(new command::Stop(channel)));
}

}  // namespace zq::vornik::lumora
