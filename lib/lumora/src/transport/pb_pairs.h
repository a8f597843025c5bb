#pragma once

#include "messages/stream_info.h"

namespace zq::vornik::lumora::command {

// A map from repeated key/value pairs of a record; the first value of a
// repeated key stays. Any repeated field of a message with key() and value()
// will do.
template <class Pairs>
StringMap map_of_pairs(const Pairs& pairs) {
    StringMap map;
    map.reserve(static_cast<std::size_t>(pairs.size()));
    for (const auto& pair : pairs) map.emplace(pair.key(), pair.value());
    return map;
}

}  // namespace zq::vornik::lumora::command
