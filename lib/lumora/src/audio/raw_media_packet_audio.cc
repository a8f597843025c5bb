/*
 * Gives the packet its own copy of the samples, so the caller may change or free its buffer once
 * the constructor returns.
 */
#include "audio/raw_media_packet_audio.h"

#include <algorithm>

namespace zq::vornik::lumora::details {

RawMediaPacketAudio::RawMediaPacketAudio(command::StreamInfoPtr stream, command::Bytes bytes, std::int64_t dts)
    : data_(new std::uint8_t[bytes.size()]), size_(bytes.size()), dts_(dts), stream_(std::move(stream)) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
}

RawMediaPacketAudio::~RawMediaPacketAudio() = default;

}  // namespace zq::vornik::lumora::details
