#pragma once

#include <cstdint>

#include "messages/media_packet_delegate.h"

namespace zq::vornik::lumora {

// A packet of the file player: the packet read, moved by its stream's offset
// at the time it was read. The pts moves with the dts.
class FilePacket : public command::MediaPacketDelegate {
public:
    FilePacket(command::MediaPacketPtr wrapped, std::int64_t offset)
        : MediaPacketDelegate(std::move(wrapped)), offset(offset) {}

    std::int64_t dts() const override { return wrapped_->dts() + offset; }

    const std::int64_t offset;
};

}  // namespace zq::vornik::lumora
