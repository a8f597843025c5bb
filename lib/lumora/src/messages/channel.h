#pragma once

#include <cstdint>
#include <string>

#include <boost/rational.hpp>

#include "messages/from_channel.h"
#include "messages/message.h"

namespace zq::vornik::lumora::command {

// The announcement of a channel; every stream description holds one.
class Channel : public Message<Channel, MessageBase>, public FromChannel {
public:
    virtual std::int64_t start() const = 0;
    virtual boost::rational<int> time_base() const = 0;
    virtual std::string name() const = 0;
    ChannelPtr channel() const override { return this; }

    void print(std::ostream& out) const override;
};

// A channel that starts now, timed in microseconds.
class ChannelImpl : public Channel {
public:
    explicit ChannelImpl(std::string name);

    std::int64_t start() const override { return start_; }
    boost::rational<int> time_base() const override { return time_base_; }
    std::string name() const override { return name_; }

private:
    std::int64_t start_;
    boost::rational<int> time_base_;
    std::string name_;
};

// Another channel under a name of its own.
class ChannelDelegate : public Channel {
public:
    ChannelDelegate(ChannelPtr wrapped, std::string name);

    std::int64_t start() const override { return wrapped_->start(); }
    boost::rational<int> time_base() const override { return wrapped_->time_base(); }
    std::string name() const override { return name_; }

    const ChannelPtr& wrapped() const { return wrapped_; }

private:
    ChannelPtr wrapped_;
    std::string name_;
};

}  // namespace zq::vornik::lumora::command
