#pragma once

#include <cstdint>
#include <optional>

#include <boost/function.hpp>
#include <boost/rational.hpp>
#include <boost/shared_ptr.hpp>

#include "messages/from_channel.h"
#include "messages/message.h"
#include "messages/stream_info.h"

namespace zq::vornik::lumora {
class FilterBase;
}

namespace zq::vornik::lumora::command {

// Ties a stream timestamp to the wall clock.
class TimeSync : public Message<TimeSync, MessageBase>, public FromChannel {
public:
    TimeSync(ChannelPtr channel, std::int64_t ts, std::int64_t pts,
             std::optional<boost::rational<int>> time_base = std::nullopt)
        : channel_(std::move(channel)), ts(ts), pts(pts), time_base(time_base) {}

    ChannelPtr channel() const override { return channel_; }
    void print(std::ostream& out) const override;

private:
    ChannelPtr channel_;

public:
    // Microseconds since the epoch.
    const std::int64_t ts;
    // A stream timestamp of the same instant.
    const std::int64_t pts;
    // The time base of pts, when the producer states it.
    const std::optional<boost::rational<int>> time_base;
};

// Follows the last packet of a stream.
class EndOfStream : public Message<EndOfStream, MessageBase>, public FromStream {
public:
    explicit EndOfStream(StreamInfoPtr stream) : stream_(std::move(stream)) {}

    StreamInfoPtr stream() const override { return stream_; }
    void print(std::ostream& out) const override;

private:
    StreamInfoPtr stream_;
};

// The end of one channel.
class Stop : public Message<Stop, MessageBase>, public FromChannel {
public:
    explicit Stop(ChannelPtr channel) : channel_(std::move(channel)) {}

    ChannelPtr channel() const override { return channel_; }
    void print(std::ostream& out) const override;

private:
    ChannelPtr channel_;
};

// The stop of the whole pipeline.
class StopAll : public Message<StopAll, MessageBase> {};

// The start of the whole pipeline; only ever used as the shared instance.
class StartAll : public Message<StartAll, MessageBase> {};

// A function that the target filter runs on its own worker thread.
class FilterCommand : public Message<FilterCommand, MessageBase> {
public:
    FilterCommand(boost::shared_ptr<FilterBase> target, boost::function<void()> action)
        : target(std::move(target)), action(std::move(action)) {}

    const boost::shared_ptr<FilterBase> target;
    const boost::function<void()> action;
};

// A chunk of raw bytes (for example one encoded record of a record stream).
class DumbData : public Message<DumbData, MessageBase> {
public:
    virtual Bytes data() const = 0;
};

using StopAllPtr = boost::intrusive_ptr<const StopAll>;
using StartAllPtr = boost::intrusive_ptr<const StartAll>;
using DumbDataPtr = boost::intrusive_ptr<const DumbData>;

// The process-wide instances, made on first use and held until exit.
const StartAllPtr& shared_start_all();
const StopAllPtr& shared_stop_all();

}  // namespace zq::vornik::lumora::command
