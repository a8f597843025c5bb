#pragma once

#include <cstdint>
#include <string>

#include "utility/http/rfc822_parser.h"
#include "utility/protocol.h"

namespace utility {

// Older byte-wise reader of one HTTP response: status line, header lines
// (handed to on_header by the RFC 822 parser) and body. Abstract: a
// subclass supplies on_header and on_body.
class HTTPClient : public utility::Protocol, public utility::RFC822Parser {
public:
    void on_data(const char* data, std::size_t length) override;
    virtual void on_body(const char* data, std::size_t length);
    void reset();

    int32_t http_state = 0;  // 0 status line, 1 header lines, 2 body
    std::string status_line;
    int32_t status = 0;
    std::string reason;

private:
    void read_status_line();
};

}  // namespace utility
