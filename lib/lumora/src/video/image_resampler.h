#pragma once

#include <string>
#include <unordered_map>

#include "filter/filter.h"
#include "messages/control.h"
#include "messages/media_packet.h"
#include "video/image_resampler_context.h"

namespace zq::vornik::lumora {

// Scales, crops and converts the decoded pictures of one video stream with
// libswscale into the size, pixel format and sample aspect ratio of its
// options, or sends them on untouched when nothing would change. The first
// picture fixes the stream and the geometry for the filter's life. Packets
// and descriptions of other kinds of stream pass through.
class ImageResampler : public Filter,
                       public Handler<command::MediaPacket>,
                       public Handler<command::EndOfStream> {
public:
    ImageResampler();
    ~ImageResampler() override;

    // Every key is stored; the options are read at the first picture.
    void set_option(const std::string& key, const std::string& value);

    void handler(const command::MediaPacket* packet) override;
    void handler(const command::EndOfStream* end) override;
    void default_handler(const MessageBase* message) override;

    bool pass_through() const { return pass_through_; }

private:
    void set_up(const command::VideoStreamInfo* source);
    bool fits_source(const command::MediaPacket& packet) const;
    void convert(const command::MediaPacket& packet);

    std::unordered_map<std::string, std::string> options_;
    details::ImageResamplerContextPtr context_;
    bool pass_through_ = false;
};

}  // namespace zq::vornik::lumora
