#pragma once

// The few FFmpeg process services the codec filters need: error texts,
// hardware devices and the fatal stop. They stand in one place so the
// filters do not care where the process-wide parts live.

#include <string>

struct AVBufferRef;

namespace zq::vornik::lumora::codec {

// FFmpeg's text for an error code.
std::string error_text(int code);

// The process-wide device of the named FFmpeg type, created on first use
// with `device` (ignored later). The caller takes its own reference.
// Throws std::runtime_error naming the type when FFmpeg does not know it or
// cannot create it.
AVBufferRef* hw_device(const std::string& type, const char* device);

// Waits for the log to be written, sleeps `seconds` and ends the process
// with status 1 without unwinding. The caller has logged the reason.
[[noreturn]] void fatal_exit(unsigned seconds);

}  // namespace zq::vornik::lumora::codec
