/*
 * Reads a request line in one forward pass: method, target, version, line end. The results are
 * pointers into the caller's buffer, so that buffer must outlive them. A failure throws and leaves
 * the ranges already completed in place, while version_id is set only once the whole line has been
 * accepted.
 */
#include "utility/http/request_parser.h"

#include <cstring>
#include <string_view>

namespace utility::http {

namespace {

// CR and LF become visible so that a bad line can be quoted in one log line.
std::string escape_line_ends(const char* p, const char* end) {
    std::string out;
    out.reserve(end - p);
    for (; p != end; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view token, std::string_view name) {
    if (token.size() != name.size()) return false;
    for (size_t i = 0; i < token.size(); ++i)
        if (lower(token[i]) != lower(name[i])) return false;
    return true;
}

int method_code(std::string_view token) {
    // The position in this table is the Method value, so both must keep the same order. Entry 0 is
    // a placeholder that the loop skips.
    static const char* const names[] = {
        nullptr, "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS",
        "MKCOL", "GETPROP", "SETPROP", "PATCH", "TRACE", "LINK", "UNLINK",
        "PROPFIND", "PROPPATCH", "COPY", "MOVE", "LOCK", "UNLOCK"};
    for (int code = 1; code < int(std::size(names)); ++code)
        if (equals_ignoring_case(token, names[code])) return code;
    // An unknown method is no error: "FOO" parses and gets this code.
    return RequestParser::other_method;
}

}  // namespace

RequestParser::Bad::Bad(const std::string& rest) : Error("Bad request '" + rest + "'") {}

RequestParser::Incomplete::Incomplete(const char* begin, const char* end)
    : Error("Incomplete request '" + std::string(begin, end) + "'") {}

const char* RequestParser::parse(const char* begin, const char* end) {
    const char* p = begin;
    auto fail = [&]() -> const char* { throw Bad(escape_line_ends(p, end)); };
    // Must follow each step of p, since the next test reads *p.
    auto need = [&] {
        if (p == end) throw Incomplete(p, end);
    };

    method_begin = p;
    need();
    if (!is_alnum(*p)) fail();
    while (true) {
        ++p;
        need();
        if (*p == ' ') break;
        if (!is_alnum(*p)) fail();
    }
    method_end = p;
    method_id = method_code(std::string_view(method_begin, method_end - method_begin));

    // Any number of spaces may separate the parts. The loop stops on another byte, so the target
    // cannot be empty.
    while (*p == ' ') {
        ++p;
        need();
    }

    target_begin = p;
    while (*p != ' ') {
        unsigned char c = *p;
        // CR and LF fall below 0x21, so a line that ends after its target is Bad.
        if (c < 0x21 || c > 0x7E) fail();
        ++p;
        need();
    }
    target_end = p;

    while (*p == ' ') {
        ++p;
        need();
    }

    version_begin = p;
    for (char expected : std::string_view("http")) {
        // The letters match in any case, so "Http/1.1" is accepted.
        if (lower(*p) != expected) fail();
        ++p;
        need();
    }
    if (*p != '/') fail();
    ++p;
    need();
    char major = *p;
    if (major != '0' && major != '1') fail();
    ++p;
    need();
    if (*p != '.') fail();
    ++p;
    need();
    char minor = *p;
    // Leaves 0.9, 1.0 and 1.1 as the accepted versions.
    if (major == '0' ? minor != '9' : (minor != '0' && minor != '1')) fail();
    ++p;
    need();

    version_end = p;
    // The CR is optional, but the LF is required.
    if (*p == '\r') {
        ++p;
        need();
    }
    if (*p != '\n') fail();
    version_id = major == '0' ? HTTP_0_9 : (minor == '0' ? HTTP_1_0 : HTTP_1_1);
    return p + 1;
}

}  // namespace utility::http
