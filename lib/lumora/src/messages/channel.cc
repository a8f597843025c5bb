/*
 * Builds and prints channel announcements. Printing goes through the virtual getters, so a
 * ChannelDelegate shows its own name with the start and time base of the channel it wraps.
 */
#include "messages/channel.h"

#include <ostream>

#include "support/wall_clock.h"

namespace zq::vornik::lumora::command {

void Channel::print(std::ostream& out) const {
    out << "channel(\"" << name() << "\" " << start() << ' ' << time_base() << ')';
}

ChannelImpl::ChannelImpl(std::string name)
    : start_(now_us()), time_base_(1, 1000000), name_(std::move(name)) {}

ChannelDelegate::ChannelDelegate(ChannelPtr wrapped, std::string name)
    : wrapped_(std::move(wrapped)), name_(std::move(name)) {}

}  // namespace zq::vornik::lumora::command
