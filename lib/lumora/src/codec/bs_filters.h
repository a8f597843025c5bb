#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "messages/stream_info.h"
#include "support/ffmpeg_utils.h"

struct AVBSFContext;
struct AVCodec;
struct AVCodecContext;

namespace zq::vornik::lumora {

class AVMediaPkt;

// Passes the coded audio and video packets of every stream through a chain
// of FFmpeg bitstream filters named by the configuration (one list for
// audio, one for video) and republishes each stream under a name of its
// own: the filter's name, ".a." or ".v." and the stream's index.
class BSFilters : public Filter,
                  public Handler<command::MediaPacket>,
                  public Handler<command::EndOfStream>,
                  public Handler<command::VideoStreamInfo>,
                  public Handler<command::AudioStreamInfo>,
                  public Handler<command::Stop> {
public:
    explicit BSFilters(std::string format = "mpegts");
    ~BSFilters() override;

    void add_audio_filter(const std::string& name) { audio_filters_.push_back(name); }
    void add_video_filter(const std::string& name) { video_filters_.push_back(name); }

    void handler(const command::AudioStreamInfo* info) override;
    void handler(const command::VideoStreamInfo* info) override;
    void handler(const command::MediaPacket* packet) override;
    void handler(const command::EndOfStream* end) override;
    void handler(const command::Stop* stop) override;

    const std::string& format_name() const { return format_; }
    const std::vector<std::string>& audio_filters() const { return audio_filters_; }
    const std::vector<std::string>& video_filters() const { return video_filters_; }

private:
    struct BsfFree {
        void operator()(AVBSFContext* context) const;
    };
    using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;
    using Chain = std::vector<BsfPtr>;
    using Packets = std::vector<boost::intrusive_ptr<AVMediaPkt>>;

    std::size_t accept(const command::StreamInfo* incoming, command::StreamInfo* published);
    void add_stream(std::size_t index, const AVCodec* encoder, AVCodecContext* context,
                    const std::vector<std::string>& names);
    Packets run_chain(Chain& chain, std::size_t index, Packets packets, bool drain);
    void send_all(const Packets& packets);

    std::string format_;
    std::vector<command::StreamInfoPtr> published_;
    std::vector<command::StreamInfoPtr> incoming_;
    std::unordered_map<const command::StreamInfo*, std::size_t> index_;
    ffmpeg::OutputContextPtr output_;
    std::vector<std::string> audio_filters_;
    std::vector<std::string> video_filters_;
    // The filters of each stream, by index, in configuration order.
    std::vector<Chain> chains_;
};

}  // namespace zq::vornik::lumora
