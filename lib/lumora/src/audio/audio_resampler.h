#pragma once

#include <string>
#include <unordered_map>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "messages/stream_info_impl.h"
#include "support/ffmpeg_utils.h"

namespace zq::vornik::lumora {

// Converts the raw audio of a stream to one fixed sample rate, sample
// format and channel layout. The output is fixed by the first audio
// description; every later description only rebuilds the converter, so a
// change of input format stays invisible downstream. Video, subtitle and
// data streams on the same path pass through untouched.
class AudioResampler : public Filter,
                       public Handler<command::AudioStreamInfo>,
                       public Handler<command::MediaPacket>,
                       public Handler<command::EndOfStream> {
public:
    AudioResampler();
    ~AudioResampler() override;

    void handler(const command::AudioStreamInfo* info) override;
    void handler(const command::MediaPacket* packet) override;
    void handler(const command::EndOfStream* end) override;

    // Every key is stored; a later value replaces an earlier one. The keys
    // are read when the first audio description arrives.
    void set_option(const std::string& key, const std::string& value);

    // Ties the packet's timestamp to the wall clock for the consumers that
    // pace or align by it.
    void send_time_sync(const command::MediaPacket* packet);

    // Passes on the descriptions of streams that are not audio; drops the
    // rest (channels, time syncs, cues).
    void default_handler(const MessageBase* message) override;

private:
    void make_output(const command::AudioStreamInfo* first);
    void rebuild_converter();
    const std::string* option(const std::string& key) const;

    ffmpeg::SwrContextPtr swr_;
    std::unordered_map<std::string, std::string> options_;
    command::AudioStreamInfoPtr input_;
    boost::intrusive_ptr<const command::AudioStreamInfoImpl> output_;
};

}  // namespace zq::vornik::lumora
