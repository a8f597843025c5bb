/*
 * Logs one line per finished answer, with the time from request_start until write() runs.
 */
#include "utility/http/http_logger.h"

#include "utility/logger.h"

namespace utility::http {

static utility::logger::Group log_group("http");

HttpLogger::HttpLogger(int status, std::string reason, std::string method, std::string target, uint64_t length,
                       std::chrono::steady_clock::time_point request_start)
    : status(status),
      reason(std::move(reason)),
      method(std::move(method)),
      target(std::move(target)),
      length(length),
      request_start(request_start) {}

bool HttpLogger::write(int) {
    // Only 200 itself logs as INFO; other successes such as 206 are warnings too.
    const int level = status == 200 ? utility::logger::INFO : utility::logger::WARNING;
    const auto elapsed = std::chrono::steady_clock::now() - request_start;
    // Counting nanoseconds first keeps the fraction: 1500000 ns prints as 1.5ms.
    const double milliseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000.0;
    ULOG(log_group, level) << status << ' ' << reason << ' ' << method << ' ' << target << ' ' << length << " ["
                           << milliseconds << "ms]";
    return true;
}

}  // namespace utility::http
