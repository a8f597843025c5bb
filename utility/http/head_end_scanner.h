#pragma once

#include <cstdint>

namespace utility::http {

// Finds the empty line that ends a request head while the head arrives in
// pieces; it only looks for the end, the parsers judge the bytes.
struct HeadEndScanner {
    enum State : int32_t {
        in_line = 0,
        line_start = 1,
        line_start_cr = 2,
        complete_state = 3,
    };

    int32_t state = in_line;

    void reset() { state = in_line; }
    // Returns the position right after the LF of the empty line when the
    // head ends inside [begin, end), else end.
    const char* scan(const char* begin, const char* end);
    bool complete() const { return state == complete_state; }
};

}  // namespace utility::http
