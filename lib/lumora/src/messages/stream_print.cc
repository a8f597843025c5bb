#include "messages/stream_print.h"

#include <ostream>

namespace zq::vornik::lumora::command::details {

double seconds_of(std::int64_t ts, boost::rational<int> time_base) {
    return static_cast<double>(ts) *
           (static_cast<double>(time_base.numerator()) / static_cast<double>(time_base.denominator()));
}

// A packet read from a record whose stream was never announced has no
// description; its times then print as 0 rather than crash the log line.
boost::rational<int> time_base_of(const StreamInfoPtr& stream) {
    return stream ? stream->time_base() : boost::rational<int>(0);
}

void print_stream(std::ostream& out, const StreamInfoPtr& stream) {
    if (stream)
        out << *stream;
    else
        out << "stream(none)";
}

}  // namespace zq::vornik::lumora::command::details
