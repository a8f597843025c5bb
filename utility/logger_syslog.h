#pragma once

#include <string>

namespace utility::logger {

// Where records bound for syslog go: ::syslog(priority, "%s", line) unless
// replaced (tests catch the records here instead of in the system log).
using SyslogSink = void (*)(int priority, const std::string& line);

// Returns the previous sink; a null sink restores the system's syslog.
SyslogSink set_syslog_sink(SyslogSink sink);

}  // namespace utility::logger
