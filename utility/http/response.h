#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "utility/link2.h"

namespace utility {
class WriteCallback;
}

namespace utility::http {

// One answer to a request, filled by a handler and passed to
// Server::respond. The body is either the bytes of `body` or, when that is
// empty, the write callbacks in `callbacks` (file ranges and the like),
// which the response owns until respond moves them to the connection.
class Response {
public:
    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    void append(const char* text) { append(text, std::strlen(text)); }
    void append(const char* data, std::size_t length) { body.insert(body.end(), data, data + length); }
    void append(const std::string& text) { append(text.data(), text.size()); }

    utility::utils::Link2<WriteCallback> callbacks;
    std::vector<char> body;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace utility::http
