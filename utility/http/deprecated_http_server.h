#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "utility/http/rfc822_parser.h"
#include "utility/protocol.h"

namespace utility::deprecated {

class HttpBadRequest : public std::runtime_error {
public:
    explicit HttpBadRequest(const std::string& line) : std::runtime_error("Bad request: " + line) {}
};

// Older byte-wise reader of one HTTP request: request line, header lines
// (handed to on_header by the RFC 822 parser) and body. Abstract: a
// subclass supplies on_header, on_request_line and on_body.
class HTTPServer : public utility::Protocol, public utility::RFC822Parser {
public:
    enum State : int32_t {
        in_method = 0,
        after_method = 1,
        in_uri = 2,
        after_uri = 3,
        in_version = 4,
        after_cr = 5,
        in_headers = 6,
        in_body = 7,
    };

    void on_data(const char* data, std::size_t length) override;
    virtual void on_request_line();
    virtual void on_body(const char* data, std::size_t length);
    void reset();

    int32_t http_state = in_method;
    std::string line;
    std::string method;
    std::string uri;
    std::string version;
};

}  // namespace utility::deprecated
