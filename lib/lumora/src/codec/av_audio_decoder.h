#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codec/codec_options.h"
#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "messages/stream_info_impl.h"

struct AVFrame;
struct AVPacket;

namespace zq::vornik::lumora {

struct AudioDecoderContext;

// Decodes one audio stream with FFmpeg and sends, in its place, the channel
// and a description of its own at every decoder opening, the decoded
// samples as raw audio packets (packed, alignment 1, dts = first sample)
// and the end of the stream. Failed sends to the decoder are counted per
// second; at the threshold the process ends.
class AVAudioDecoder : public Filter,
                       public Handler<command::MediaPacket>,
                       public Handler<command::AudioStreamInfo>,
                       public Handler<command::Stop>,
                       public Handler<command::EndOfStream> {
public:
    AVAudioDecoder(bool check_metadata_changing, int errors_threshold);
    ~AVAudioDecoder() override;

    void handler(const command::AudioStreamInfo* info) override;
    void handler(const command::Stop* stop) override;
    void handler(const command::EndOfStream* end) override;
    void handler(const command::MediaPacket* packet) override;

    // The first value of a key wins; options apply at the next opening.
    void set_option(const std::string& key, const std::string& value);

    // The per-second check; runs at construction and then every second on
    // the main reactor.
    void check_errors();

    bool check_metadata_changing() const { return check_metadata_changing_; }
    int errors_threshold() const { return errors_threshold_; }
    const codec::CodecOptions& options() const { return options_; }

    // Decoder name; empty: the codec of the stream description.
    std::string codec_name;
    // When set, only the description of this name is decoded.
    std::string input_name;
    // Name of the published description; the filter's name when empty.
    std::string output_name;

private:
    struct ErrorWindow;

    void open_decoder(const command::MediaPacket& packet);
    void decode(const AVPacket* packet);
    void emit_samples(const AVFrame* frame);
    bool stream_changed(const AVFrame* frame) const;
    void publish(command::AudioStreamInfoImpl* description);

    std::unique_ptr<AudioDecoderContext> _ctx;
    command::AudioStreamInfoPtr _instream;
    boost::intrusive_ptr<const command::AudioStreamInfoImpl> output_;
    bool check_metadata_changing_;
    int errors_threshold_;
    codec::CodecOptions options_;
    std::shared_ptr<ErrorWindow> errors_;
};

}  // namespace zq::vornik::lumora
