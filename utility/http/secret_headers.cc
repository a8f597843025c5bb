/*
 * Prepares raw request heads for the log by blanking out credentials. The target of the request
 * line goes through mask_url, and the remaining lines are walked one by one, with the masking flag
 * carrying the verdict on a header over to its folded continuation lines. Ordinary lines are
 * copied as they are.
 */
#include "utility/http/secret_headers.h"

#include <algorithm>
#include "utility/mask_secrets.h"

namespace utility::http {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

bool is_secret_header(std::string_view name) {
    return equals_ignoring_case(name, "authorization") || equals_ignoring_case(name, "proxy-authorization") ||
           equals_ignoring_case(name, "cookie");
}

std::string mask_secret_header_lines(std::string_view head) {
    std::string out;
    out.reserve(head.size());
    bool masking = false;
    std::size_t pos = 0;
    // The request line: its target may carry secrets in the query.
    const std::size_t first_line_end = std::min(head.find('\n'), head.size());
    const std::size_t target_begin = head.find(' ');
    // A first line without a blank has no target and is left to the loop below.
    if (target_begin < first_line_end) {
        const std::size_t target_end = std::min(head.find(' ', target_begin + 1), first_line_end);
        out.append(head.substr(0, target_begin + 1));
        out.append(utility::mask_url(head.substr(target_begin + 1, target_end - target_begin - 1)));
        out.append(head.substr(target_end, first_line_end - target_end));
        // pos stays on the line feed, which the loop then copies as a line of its own; without a
        // colon it can't start masking.
        pos = first_line_end;
    }
    while (pos < head.size()) {
        std::size_t line_end = head.find('\n', pos);
        std::size_t next = line_end == std::string_view::npos ? head.size() : line_end + 1;
        std::string_view line = head.substr(pos, next - pos);
        const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!continuation) {
            std::size_t colon = line.find(':');
            masking = colon != std::string_view::npos && is_secret_header(line.substr(0, colon));
            if (masking) {
                out.append(line.substr(0, colon + 1));
                out.append(" ").append(utility::masked_secret);
                // The mask replaces the line end too, so the one that was there is put back; a
                // last line cut short gets none.
                if (line.back() == '\n') out.append(line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n");
            } else {
                out.append(line);
            }
        } else if (!masking) {
            out.append(line);
        }
        pos = next;
    }
    return out;
}

}  // namespace utility::http
