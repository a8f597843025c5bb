#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "messages/control.h"

namespace zq::vornik::lumora {

// Raw bytes read from a file or a socket, owned by the message. The leading
// `skip` bytes are not part of the data, so a reader can drop a header
// without copying what follows it.
class ByteChunk : public command::DumbData {
public:
    explicit ByteChunk(std::size_t capacity) : bytes(capacity, 0) {}

    command::Bytes data() const override {
        if (skip >= bytes.size()) return {};
        return {bytes.data() + skip, bytes.size() - skip};
    }

    std::vector<std::uint8_t> bytes;
    std::size_t skip = 0;
};

}  // namespace zq::vornik::lumora
