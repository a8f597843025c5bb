#pragma once

#include <stdexcept>
#include <string>

namespace utility::http {

// The request line of one request head: method, target and version as
// ranges into the caller's head buffer. Plain record; the caller zeroes it
// before every parse.
struct RequestParser {
    enum Method {
        other_method = 0,
        GET = 1,
        HEAD = 2,
        POST = 3,
        PUT = 4,
        DELETE = 5,
        CONNECT = 6,
        OPTIONS = 7,
        MKCOL = 8,
        GETPROP = 9,
        SETPROP = 10,
        PATCH = 11,
        TRACE = 12,
        LINK = 13,
        UNLINK = 14,
        PROPFIND = 15,
        PROPPATCH = 16,
        COPY = 17,
        MOVE = 18,
        LOCK = 19,
        UNLOCK = 20,
    };

    enum Version {
        version_not_parsed = 0,
        HTTP_0_9 = 1,
        HTTP_1_0 = 2,
        HTTP_1_1 = 3,
    };

    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The line breaks the grammar; the text is the escaped rest of the input.
    struct Bad : Error {
        explicit Bad(const std::string& rest);
    };
    // The input ended before the line did.
    struct Incomplete : Error {
        Incomplete(const char* begin, const char* end);
    };

    const char* method_begin = nullptr;
    const char* method_end = nullptr;
    const char* target_begin = nullptr;
    const char* target_end = nullptr;
    const char* version_begin = nullptr;
    const char* version_end = nullptr;
    int method_id = 0;
    int version_id = 0;

    // Parses the request line at the start of [begin, end) and returns the
    // position after its LF, the first byte of the header block.
    const char* parse(const char* begin, const char* end);

    // The texts of the ranges; empty for a range the parser did not finish.
    std::string method() const { return text(method_begin, method_end); }
    std::string target() const { return text(target_begin, target_end); }
    std::string version() const { return text(version_begin, version_end); }

private:
    static std::string text(const char* begin, const char* end) {
        return begin != nullptr && end != nullptr ? std::string(begin, end) : std::string();
    }
};

}  // namespace utility::http
