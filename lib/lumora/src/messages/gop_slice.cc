/*
 * Prints a slice for logs: the distinct stream names in sorted order, then every packet as
 * name:dts/seconds in slice order.
 */
#include "messages/gop_slice.h"

#include <ostream>
#include <set>
#include <string>

#include "messages/stream_info.h"
#include "messages/stream_print.h"

namespace zq::vornik::lumora::command {

void GopSlice::print(std::ostream& out) const {
    std::set<std::string> names;
    for (const auto& packet : packets) {
        if (const auto stream = packet->stream()) names.insert(stream->name());
    }
    out << "GopSlice[{";
    const char* separator = "";
    for (const auto& name : names) {
        out << separator << name;
        separator = ",";
    }
    // The first packet writes the closing brace as its separator, so a slice without packets
    // prints "GopSlice[{]".
    separator = "} ";
    for (const auto& packet : packets) {
        const auto stream = packet->stream();
        const std::int64_t dts = packet->dts();
        out << separator << (stream ? stream->name() : std::string()) << ':' << dts << '/'
            << details::seconds_of(dts, details::time_base_of(stream));
        separator = ", ";
    }
    out << ']';
}

}  // namespace zq::vornik::lumora::command
