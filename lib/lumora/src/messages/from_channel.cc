/*
 * Derives a stream message's channel from its stream, so stream() must not return null.
 */
#include "messages/from_channel.h"

#include "messages/channel.h"
#include "messages/stream_info.h"

namespace zq::vornik::lumora::command {

FromChannel::~FromChannel() = default;

ChannelPtr FromStream::channel() const { return stream()->channel(); }

}  // namespace zq::vornik::lumora::command
