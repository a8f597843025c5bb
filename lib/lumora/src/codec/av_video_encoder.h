#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "codec/codec_options.h"
#include "filter/filter.h"
#include "messages/control.h"
#include "messages/cue.h"
#include "messages/media_frame.h"
#include "messages/media_packet.h"
#include "messages/stream_info_impl.h"

namespace zq::vornik::lumora {

class SpliceInfoSection;

// Encodes one video stream, taken as decoded frames or as raw-picture
// packets, with an FFmpeg encoder chosen by name (in software or on a
// hardware device). Publishes its own description, the encoded packets as
// AVMediaPkt, one TimeSync at the first timestamp, and turns cues into key
// frames with cut marks on its ".data" stream.
class AVVideoEncoder : public Filter,
                       public Handler<command::MediaPacket>,
                       public Handler<command::MediaFrame>,
                       public Handler<command::VideoStreamInfo>,
                       public Handler<command::Cue>,
                       public Handler<command::EndOfStream> {
public:
    AVVideoEncoder(std::string codec, std::string hwaccel, bool reuse_hw_context,
                   bool scte_in_duration);
    ~AVVideoEncoder() override;

    // "params" below the module's path: the codec context as JSON.
    void on_http(const boost::shared_ptr<utility::http::Server>& server) override;

    void handler(const command::Cue* cue) override;
    void handler(const command::MediaPacket* packet) override;
    void handler(const command::MediaFrame* frame) override;
    void handler(const command::VideoStreamInfo* info) override;
    void handler(const command::EndOfStream* end) override;

    // "gop" sets the forced key-frame interval (throws
    // boost::bad_lexical_cast for a non-integer); any other key is an
    // encoder option whose first value wins.
    void set_option(const std::string& key, const std::string& value);

    // The settings it was made with, for the configuration's readers.
    const std::string& codec_name() const { return codec_name_; }
    const std::string& hwaccel() const { return hwaccel_; }
    bool reuse_hw_context() const { return reuse_hw_context_; }
    bool scte_in_duration() const { return scte_in_duration_; }
    std::int32_t gop_length() const { return gop_length_; }

    std::string input_name;
    std::string output_name;

    struct EncoderCue {
        std::int64_t time;
        std::int64_t duration;
        bool out;
        std::vector<std::uint8_t> payload;
    };

private:
    struct EncoderState;
    enum InputKind : std::int32_t { raw_packets = 0, decoded_frames = 1, undecided = 2 };

    std::unique_ptr<EncoderState> open_encoder(const command::VideoStreamInfo& info) const;
    void publish_output();
    void set_start_time(std::int64_t timestamp);
    void gop_step();
    void cue_step(std::int64_t timestamp);
    void encode(bool end_of_input);
    void flush();
    void schedule_return(const EncoderCue& out_cue, const SpliceInfoSection& out_section);

    std::int32_t input_kind_ = undecided;
    std::int32_t gop_length_ = 0;
    std::int32_t gop_counter_ = 0;
    std::unique_ptr<EncoderState> state_;
    std::string codec_name_;
    std::string hwaccel_;
    bool interlaced_ = false;
    bool top_field_first_ = false;
    bool reuse_hw_context_;
    bool scte_in_duration_;
    codec::CodecOptions options_;
    command::VideoStreamInfoPtr input_;
    boost::intrusive_ptr<const command::VideoStreamInfoImpl> output_;
    codec::FramePtr frame_;
    boost::intrusive_ptr<const command::DataStreamInfoImpl> data_stream_;
    std::map<std::int64_t, EncoderCue> cues_;
    std::int64_t last_timestamp_ = 0;
    std::int64_t start_wallclock_ = 0;
    std::int64_t start_timestamp_ = 0;
    // Presentation times (codec time base) of pictures forced by a cue; the
    // key packet with the same time is the cue's key frame.
    std::set<std::int64_t> cue_pictures_;
    // Guards the encoder state and options against the control request.
    mutable std::mutex control_mutex_;
};

}  // namespace zq::vornik::lumora
