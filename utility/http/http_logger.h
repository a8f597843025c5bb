#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "utility/write_callback.h"

namespace utility::http {

// Queued after an answer: when the queue reaches it the whole answer has
// been written, and it writes the answer's line to the "http" log group.
class HttpLogger : public utility::WriteCallback {
public:
    HttpLogger(int status, std::string reason, std::string method, std::string target, uint64_t length,
               std::chrono::steady_clock::time_point request_start);

    bool write(int fd) override;

    int status;
    std::string reason;
    std::string method;
    std::string target;
    // 64-bit: answers of files past 4 GiB are logged with their real size.
    uint64_t length;
    std::chrono::steady_clock::time_point request_start;
};

}  // namespace utility::http
