/*
 * Splits a request head byte by byte into method, uri and version, then passes the remaining bytes
 * to the RFC 822 parser and finally to on_body. The position lives in http_state and the collected
 * strings, so a request may arrive in pieces cut at any byte. A byte that does not fit the request
 * line raises HttpBadRequest with the line read so far.
 */
#include "utility/http/deprecated_http_server.h"

namespace utility::deprecated {

namespace {
// The C library's isprint in the C locale.
bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
}  // namespace

void HTTPServer::on_request_line() {}

void HTTPServer::on_body(const char*, std::size_t) {}

void HTTPServer::reset() {
    http_state = in_method;
    line.clear();
    method.clear();
    uri.clear();
    version.clear();
}

void HTTPServer::on_data(const char* data, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        // Unsigned, so bytes from 0x80 up compare above 0x7E and count as unprintable.
        const unsigned char c = data[i];
        ++i;
        auto bad = [&] { throw HttpBadRequest(line); };
        switch (http_state) {
            case in_method:
                line += char(c);
                if (c == ' ') {
                    if (method.empty()) bad();
                    http_state = after_method;
                } else if (is_printable(c)) {
                    method += char(c);
                } else {
                    bad();
                }
                break;
            case after_method:
            case after_uri:
                if (c == ' ') {
                    line += ' ';
                } else if (is_printable(c)) {
                    // The first printable byte belongs to the next word. Stepping back lets the
                    // new state store it, so uri and version start non-empty and runs of spaces
                    // are skipped.
                    http_state = http_state == after_method ? in_uri : in_version;
                    --i;
                } else {
                    bad();
                }
                break;
            case in_uri:
                line += char(c);
                if (c == ' ')
                    http_state = after_uri;
                else if (is_printable(c))
                    uri += char(c);
                else
                    bad();
                break;
            case in_version:
                line += char(c);
                if (c == '\r') {
                    http_state = after_cr;
                } else if (c == '\n') {
                    // The state moves on before the hook runs, so a hook that throws is not called
                    // again for the same line.
                    http_state = in_headers;
                    on_request_line();
                } else if (is_printable(c)) {
                    version += char(c);
                } else {
                    bad();
                }
                break;
            case after_cr:
                http_state = in_headers;
                // A lone CR also ends the request line; the byte after it is then given back as
                // the first header byte.
                if (c != '\n') --i;
                on_request_line();
                break;
            case in_headers: {
                // The switch has already taken one byte, which the header parser must see too.
                --i;
                i += RFC822Parser::parse(data + i, length - i);
                if (RFC822Parser::state != RFC822Parser::done) return;
                http_state = in_body;
                break;
            }
            case in_body:
                --i;
                // Hands over the rest of this piece in one call; no body length is applied here.
                on_body(data + i, length - i);
                return;
        }
    }
}

}  // namespace utility::deprecated
