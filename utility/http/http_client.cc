/*
 * Reads one HTTP response from chunks cut at any point. http_state tells on_data() where the last
 * chunk stopped, and one chunk may pass through all three stages.
 */
#include "utility/http/http_client.h"

#include <sstream>

namespace utility {

void HTTPClient::on_body(const char*, std::size_t) {}

void HTTPClient::reset() {
    http_state = 0;
    status_line.clear();
}

void HTTPClient::read_status_line() {
    std::istringstream words(status_line);
    std::string version;
    // A status that is not a number fails the stream and gives 0. The getline below keeps inner
    // spacing, as in "Internal  Server Error".
    words >> version >> status >> reason;
    std::string rest;
    std::getline(words, rest);
    reason += rest;
}

void HTTPClient::on_data(const char* data, std::size_t length) {
    const char* p = data;
    const char* const end = data + length;
    if (http_state == 0) {
        for (; p != end; ++p) {
            if (*p == '\r') continue;
            if (*p != '\n') {
                status_line += *p;
                continue;
            }
            read_status_line();
            http_state = 1;
            ++p;
            break;
        }
        if (http_state == 0) return;
    }
    if (http_state == 1) {
        // An empty rest is not handed to the header parser.
        if (p == end) return;
        p += RFC822Parser::parse(p, std::size_t(end - p));
        if (RFC822Parser::state != RFC822Parser::done) return;
        http_state = 2;
    }
    if (p != end) on_body(p, std::size_t(end - p));
}

}  // namespace utility
