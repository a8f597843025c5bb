#pragma once

#include <cstdint>
#include <optional>

struct AVPacket;

namespace zq::vornik::lumora::details {

// Moves the splice time of the SCTE-35 section in the packet's payload by
// `offset`: for a splice_insert or a time_signal, the section's pts_time
// becomes its splice time plus the offset, the payload is replaced by the
// section encoded again (its size may change), and the original splice time
// is returned. Any other section, or one that cannot be decoded or encoded,
// leaves the packet unchanged (logged) and gives nothing.
std::optional<std::int64_t> retime_splice_section(AVPacket& packet, std::int64_t offset);

}  // namespace zq::vornik::lumora::details
