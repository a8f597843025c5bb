#pragma once

#include <boost/intrusive_ptr.hpp>

#include "messages/message_base.h"

namespace zq::vornik::lumora::command {

class Channel;
class StreamInfo;

using ChannelPtr = boost::intrusive_ptr<const Channel>;
using StreamInfoPtr = boost::intrusive_ptr<const StreamInfo>;

// Mix-in of every message that belongs to a channel.
class FromChannel {
public:
    virtual ChannelPtr channel() const = 0;
    virtual ~FromChannel();
};

// Mix-in of every message that belongs to one stream; its channel is the
// stream's channel.
class FromStream : public FromChannel {
public:
    virtual StreamInfoPtr stream() const = 0;
    ChannelPtr channel() const override;
};

}  // namespace zq::vornik::lumora::command
