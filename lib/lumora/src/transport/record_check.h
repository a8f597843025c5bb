#pragma once

#include <cstdint>

namespace mediaproto {
class Msg;
}

namespace zq::vornik::lumora {

// Stream ids index the reader's table of descriptions, so a peer must not be
// able to make that table arbitrarily large.
inline constexpr uint32_t kDefaultMaxStreamId = 65535;

// Why a decoded record cannot be used, or null when it can. Catches what
// would otherwise fail later, far from the input: a stream id beyond the
// limit, and fractions (channel and stream time bases, frame rates, aspect ratios, the times of
// a group of pictures) that the fraction type refuses.
const char* record_defect(const mediaproto::Msg& msg, uint32_t max_stream_id = kDefaultMaxStreamId);

}  // namespace zq::vornik::lumora
