#pragma once

namespace zq::vornik::lumora::codec {

// Waits for the log to be written, sleeps `seconds` and ends the process
// with status 1 without unwinding. The caller has logged the reason.
[[noreturn]] void fatal_exit(unsigned seconds);

}  // namespace zq::vornik::lumora::codec
