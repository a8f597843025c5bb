// Feeds arbitrary bytes through the request head path of the server
// connection: head-end scan in two pieces, request line, header block,
// lookups and log form, then the target and query parsers.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "utility/http/head_end_scanner.h"
#include "utility/http/headers_parser.h"
#include "utility/http/query_string.h"
#include "utility/http/request_parser.h"
#include "utility/http/rfc822_parser.h"
#include "utility/http/url.h"

namespace {

// RFC822Parser leaves on_header pure virtual, so an override that drops the headers is needed to
// run it.
class NullHeaders : public utility::RFC822Parser {
    void on_header(const std::string&, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);
    const char* end = data + size;

    utility::http::HeadEndScanner scanner;
    // Seven bytes are split into three and four; the second piece is scanned only if the head did
    // not end in the first.
    const char* middle = data + size / 2;
    const char* head_end = scanner.scan(data, middle);
    if (!scanner.complete()) head_end = scanner.scan(middle, end);
    // A copy of just the head puts its end at the end of a heap block, where AddressSanitizer can
    // notice a read past it.
    std::vector<char> head(data, head_end);
    const char* begin = head.data();
    const char* stop = begin + head.size();

    utility::http::RequestParser line;
    utility::http::HeadersParser headers;
    // Refused input is an expected outcome, so the exception ends only this part and the parsers
    // below still get their turn.
    try {
        const char* block = line.parse(begin, stop);
        headers.parse(block, stop);
        headers.get("origin");
        std::ostringstream log;
        log << headers;
        utility::http::Url target;
        target.parse(line.target_begin, line.target_end, line.target_end);
        target.has_safe_segments();
    } catch (const std::exception&) {
    }

    utility::http::Url url;
    url.parse(data, middle, nullptr);
    url.parse(middle, end, end);
    utility::http::QueryString query;
    query.parse(data, end, end);

    NullHeaders rfc822;
    try {
        rfc822.parse(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
