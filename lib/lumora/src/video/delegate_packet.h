#pragma once

#include "messages/media_packet_delegate.h"
#include "video/image_resampler_context.h"

namespace zq::vornik::lumora::details {

// An input picture sent on unchanged but in the resampler's own stream, for
// the pass-through mode: no copy of the pixels.
class DelegatePacket : public command::MediaPacketDelegate {
public:
    DelegatePacket(command::MediaPacketPtr wrapped, ImageResamplerContextPtr context)
        : MediaPacketDelegate(std::move(wrapped)), context_(std::move(context)) {}

    command::StreamInfoPtr stream() const override { return context_; }

private:
    ImageResamplerContextPtr context_;
};

}  // namespace zq::vornik::lumora::details
