#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/circular_buffer.hpp>

#include "codec/codec_options.h"
#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "messages/stream_info_impl.h"

struct AVPacket;

namespace zq::vornik::lumora {

class VideoDecoderContext;

// Decodes one video stream with FFmpeg (in software or on a hardware
// device) and sends, in its place, the channel, a description of its own,
// the pictures (raw-picture packets, or MediaFrame when passing frames) and
// the end of the stream. Decoder errors and corrupted pictures are counted
// per second; at the threshold the decoder is reset or the process ends.
class AVVideoDecoder : public Filter,
                       public Handler<command::MediaPacket>,
                       public Handler<command::VideoStreamInfo>,
                       public Handler<command::Stop>,
                       public Handler<command::EndOfStream> {
public:
    AVVideoDecoder(bool check_metadata_changing, int error_threshold, std::string codec,
                   bool pass_frames, std::string hwaccel, bool wait_for_key_frame,
                   bool reset_on_errors);
    ~AVVideoDecoder() override;

    // "reset" and "size" below the module's path; GET only.
    void on_http(const boost::shared_ptr<utility::http::Server>& server) override;

    void handler(const command::VideoStreamInfo* info) override;
    void handler(const command::MediaPacket* packet) override;
    void handler(const command::EndOfStream* end) override;
    void handler(const command::Stop* stop) override;

    // The first value of a key wins; options apply at the next opening.
    void set_option(const std::string& key, const std::string& value);

    // The per-second check; runs at construction and then every second on
    // the main reactor.
    void check_errors();
    // Flushes (emitting the last pictures) and frees the open decoder; runs
    // on the worker.
    void reset();

    // Packets handed to the decoder whose pictures have not come out.
    std::size_t pending_timestamps();

    // The settings it was made with, for the configuration's readers.
    bool check_metadata_changing() const { return check_metadata_changing_; }
    int error_threshold() const { return error_threshold_; }
    const std::string& codec_name() const { return codec_name_; }
    bool pass_frames() const { return pass_frames_; }
    const std::string& hwaccel() const { return hwaccel_; }
    bool wait_for_key_frame() const { return wait_for_key_frame_; }
    bool reset_on_errors() const { return reset_on_errors_; }
    const codec::CodecOptions& options() const { return options_; }

    std::string input_name;
    std::string output_name;

private:
    struct ErrorWindow;

    void open_decoder(const command::MediaPacket& packet);
    void decode(const AVPacket* packet);
    void emit_picture(const AVFrame* frame);
    bool stream_changed(const AVFrame* frame) const;
    void publish(command::VideoStreamInfoImpl* description);
    std::int64_t picture_time(const AVFrame* frame);
    // Hands a reset to the worker; safe from any thread.
    void request_reset();

    std::unique_ptr<VideoDecoderContext> _ctx;
    std::string codec_name_;
    std::string hwaccel_;
    command::VideoStreamInfoPtr _instream;
    boost::intrusive_ptr<const command::VideoStreamInfoImpl> output_;
    boost::circular_buffer<std::int64_t> timestamps_;
    bool check_metadata_changing_;
    bool pass_frames_;
    bool wait_for_key_frame_;
    bool reset_on_errors_;
    int error_threshold_;
    codec::CodecOptions options_;
    std::shared_ptr<ErrorWindow> errors_;
    // Guards the timestamp queue against the control requests.
    std::mutex control_mutex_;
};

}  // namespace zq::vornik::lumora
