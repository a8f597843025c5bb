#include "utility/http/head_end_scanner.h"

namespace utility::http {

const char* HeadEndScanner::scan(const char* begin, const char* end) {
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        switch (state) {
            case in_line:
                if (c == '\n') state = line_start;
                break;
            case line_start:
            case line_start_cr:
                if (c == '\n') {
                    state = complete_state;
                    return p + 1;
                }
                state = (c == '\r' && state == line_start) ? line_start_cr : in_line;
                break;
            default:
                return p;
        }
    }
    return end;
}

}  // namespace utility::http
