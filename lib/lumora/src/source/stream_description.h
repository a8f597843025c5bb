#pragma once

#include <functional>
#include <string>

#include "messages/stream_info.h"

struct AVStream;

namespace zq::vornik::lumora {

struct StreamDescription {
    // The run cannot go on (codec context set-up failed); already logged.
    bool failed = false;
    // Empty when the stream yields no description (already logged).
    command::StreamInfoPtr description;
    bool is_data = false;
};

// Describes one stream of an opened, probed input: its decoder completes the
// parameters, `make_name` turns the media type's letter into the stream's
// name (and counts the stream). A zero denominator met while reducing a
// rational throws boost::bad_rational.
StreamDescription describe_stream(const AVStream& stream, const command::ChannelPtr& channel,
                                  const std::function<std::string(const char* type_letter)>& make_name);

}  // namespace zq::vornik::lumora
