#pragma once

namespace zq::vornik::lumora::ovelan {

// Runs the engine on the configuration file `args[0]` (further arguments
// are ignored): standard-error capture, configuration, logging and
// database settings, monitor, pipeline, heartbeat, then the reactor loop.
// Never returns: whatever ends the loop, the process ends with status 1
// two seconds later, so that its supervisor starts it again.
[[noreturn]] void run_service(int count, char** args);

// The top-level handler: the text on standard error and as an ERROR
// record, two seconds' pause, status 1 without unwinding.
[[noreturn]] void exit_on_exception(const char* text);

}  // namespace zq::vornik::lumora::ovelan
