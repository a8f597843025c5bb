#include "utility/http/head_end_scanner.h"

#include <cstring>

namespace utility::http {

const char* HeadEndScanner::scan(const char* begin, const char* end) {
    if (state == complete_state) return begin;
    // The state stays in a local: the bytes read through a char pointer
    // could otherwise alias it and force a store per byte.
    int32_t current = state;
    const char* p = begin;
    while (p != end) {
        if (current == in_line) {
            p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            if (p == nullptr) break;
            ++p;
            current = line_start;
            continue;
        }
        const char c = *p++;
        if (c == '\n') {
            state = complete_state;
            return p;
        }
        current = (c == '\r' && current == line_start) ? line_start_cr : in_line;
    }
    state = current;
    return end;
}

}  // namespace utility::http
