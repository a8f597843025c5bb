#pragma once

#include <cstdarg>

namespace zq::vornik::lumora::ffmpeg {

// Once per process, from any thread: routes FFmpeg's log into the logger
// group "ffmpeg" and initialises FFmpeg's network layer. Every user of
// FFmpeg calls it before its first FFmpeg call.
void ffmpeg_init();

// FFmpeg's log callback: each complete line (up to 1024 characters per
// message) becomes one record; messages without a context object are
// dropped.
void ffmpeg_log_callback(void* context, int level, const char* format, va_list arguments);

// The logger level FFmpeg's level maps to.
int logger_level_of(int ffmpeg_level);

}  // namespace zq::vornik::lumora::ffmpeg
