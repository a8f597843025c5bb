#pragma once

#include <cstdint>
#include <iosfwd>

#include <boost/rational.hpp>

#include "messages/stream_info.h"

namespace zq::vornik::lumora::command::details {

// Shared pieces of the packet, frame and cue text forms.
double seconds_of(std::int64_t ts, boost::rational<int> time_base);
boost::rational<int> time_base_of(const StreamInfoPtr& stream);
void print_stream(std::ostream& out, const StreamInfoPtr& stream);

}  // namespace zq::vornik::lumora::command::details
