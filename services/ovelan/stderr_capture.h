#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace zq::vornik::lumora::ovelan {

// Sends everything the process and its libraries write to standard error
// (FFmpeg's messages included) into the log as "std_err" records, one per
// line, and also to the terminal when standard error was one. Log records
// that would have gone to standard error keep going to the original one,
// so they are not captured again. A failed pipe only loses the capture.
// Call once, before any other thread of the process starts writing.
void start_stderr_capture();

// The reader's loop: pieces of at most 1022 characters (a longer line
// comes as several), each copied as read to `terminal_fd` unless it is -1,
// then handed to `line` without its trailing "\n" and "\r". Returns at end
// of input.
void pump_stderr_lines(FILE* in, int terminal_fd, const std::function<void(const char* text)>& line);

// Whether a captured line is a log record of the process with id `pid`.
bool is_own_log_record(const char* text, const std::string& pid);

}  // namespace zq::vornik::lumora::ovelan
