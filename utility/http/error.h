#pragma once

namespace utility::http {

// Thrown by a request handler to refuse a request: the connection answers
// with this status and reason and closes. The reason must outlive the
// exception (a string literal).
class error {
public:
    error(int code, const char* reason) : code(code), reason(reason) {}

    int code;
    const char* reason;
};

}  // namespace utility::http
