#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace utility::http {

// Reads a parameter list of the form name=value&name=value with the same
// decoding as the query of a request target. Never throws: a byte the
// grammar does not allow stops the reading and keeps what was read.
struct QueryString {
    int32_t state;
    uint16_t escape = 0;
    std::vector<std::pair<std::string, std::string>> params;

    QueryString();

    // Reads [p, pe); when pe equals eof the text ends there.
    void parse(const char* p, const char* pe, const char* eof);
    bool finished() const;
    bool valid() const;
};

}  // namespace utility::http
