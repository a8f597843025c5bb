#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "codec/codec_options.h"
#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora {

// Encodes the raw audio of one stream with the FFmpeg encoder of the given
// name and sends AVMediaPkt packets under a description of its own. A
// two-node filter graph (abuffer -> abuffersink) cuts the samples into
// frames of the encoder's frame size; it converts nothing, so the input
// must already be in a form the encoder takes.
class AVAudioEncoder : public Filter,
                       public Handler<command::AudioStreamInfo>,
                       public Handler<command::MediaPacket>,
                       public Handler<command::EndOfStream> {
public:
    explicit AVAudioEncoder(std::string codec);
    ~AVAudioEncoder() override;

    // "params" below the module's path: the input's form and the options.
    void on_http(const boost::shared_ptr<utility::http::Server>& server) override;

    void handler(const command::AudioStreamInfo* info) override;
    void handler(const command::MediaPacket* packet) override;
    void handler(const command::EndOfStream* end) override;

    // The first value of a key wins; options apply at the next opening.
    void set_option(const std::string& key, const std::string& value);

    const std::string& codec_name() const { return codec_name_; }
    const codec::CodecOptions& options() const { return options_; }

    // When set, only the description of this name is encoded.
    std::string input_name;
    // Name of the published description; the filter's name when empty.
    std::string output_name;
    // When set, written into the published metadata as "language".
    std::string language;

    struct EncoderState;

private:
    std::unique_ptr<EncoderState> open_encoder(const command::AudioStreamInfo& info) const;
    void push_samples(const command::MediaPacket& packet);
    void drain_sink();
    void encode(bool end);
    void flush();
    bool accepts(const command::StreamInfo* stream) const;

    std::unique_ptr<EncoderState> state_;
    std::string codec_name_;
    command::AudioStreamInfoPtr input_;
    boost::intrusive_ptr<const command::AudioStreamInfoImpl> output_;
    codec::CodecOptions options_;
    // Guards the input description and the options against the control
    // requests, which run on the reactor thread.
    mutable std::mutex control_mutex_;
};

}  // namespace zq::vornik::lumora
