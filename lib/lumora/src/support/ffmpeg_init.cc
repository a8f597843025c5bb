/*
 * Connects FFmpeg's logging to the program's logger and starts FFmpeg's network layer. Once
 * ffmpeg_init has installed the callback, FFmpeg calls it for its messages; the callback maps the
 * level, formats the text and emits one record per non-empty line. A mutex covers the whole
 * callback.
 */
#include "support/ffmpeg_init.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "utility/logger.h"

namespace zq::vornik::lumora::ffmpeg {

namespace {

utility::logger::Group log_group("ffmpeg");

std::mutex log_mutex;
// Guarded by log_mutex: av_log_format_line reads and updates it to know whether the next text
// begins a new line and needs a prefix.
int print_prefix = 1;

// Indexed directly by FFmpeg's level, from 0 to AV_LOG_DEBUG (48); values between the named levels
// stay VERBOSE.
constexpr std::array<int, 49> kLevels = [] {
    std::array<int, 49> levels{};
    levels.fill(utility::logger::VERBOSE);
    levels[AV_LOG_PANIC] = utility::logger::ERROR;
    levels[AV_LOG_FATAL] = utility::logger::ERROR;
    levels[AV_LOG_ERROR] = utility::logger::WARNING;
    levels[AV_LOG_WARNING] = utility::logger::WARNING;
    levels[AV_LOG_INFO] = utility::logger::INFO;
    levels[AV_LOG_VERBOSE] = utility::logger::NOTICE;
    levels[AV_LOG_DEBUG] = utility::logger::DEBUG;
    return levels;
}();

}  // namespace

int logger_level_of(int ffmpeg_level) {
    // As unsigned, a negative level becomes huge, so one comparison rejects both ends of the
    // range.
    const auto index = static_cast<unsigned>(ffmpeg_level);
    return index < kLevels.size() ? kLevels[index] : utility::logger::VERBOSE;
}

void ffmpeg_log_callback(void* context, int level, const char* format, va_list arguments) {
    std::lock_guard lock(log_mutex);
    const int mapped = logger_level_of(level);
    if (!log_group.enabled(mapped) || !context || !*static_cast<AVClass**>(context)) return;
    char line[1024] = {};
    av_log_format_line(context, level, format, arguments, line, sizeof line, &print_prefix);
    const std::string_view text(line, strnlen(line, sizeof line));
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos;
         begin = end + 1, end = text.find('\n', begin)) {
        if (end > begin) {
            ULOG(log_group, mapped) << text.substr(begin, end - begin);
        }
    }
}

void ffmpeg_init() {
    // Initialising a local static is thread-safe: concurrent first callers wait until the lambda
    // has finished.
    static const bool initialised = [] {
        av_log_set_callback(&ffmpeg_log_callback);
        avformat_network_init();
        return true;
    }();
    (void)initialised;
}

}  // namespace zq::vornik::lumora::ffmpeg
