#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/optional.hpp>

namespace utility::http {

// The header block of one request head. Every text is a range into the
// caller's head buffer, which must stay unchanged while the record is used.
struct HeadersParser {
    struct Range {
        const char* begin = nullptr;
        const char* end = nullptr;

        bool empty() const { return begin == end; }
        std::size_t size() const { return std::size_t(end - begin); }
        std::string str() const { return std::string(begin, end); }
    };

    struct Field {
        Range name;
        Range value;
    };

    struct Cookie {
        Range name;
        Range value;
    };

    // Bounds are 64-bit so that ranges of files past 4 GiB can be named.
    struct ByteRange {
        boost::optional<uint64_t> first;
        boost::optional<uint64_t> last;
    };

    enum Flag : uint8_t {
        close = 1,
        keep_alive = 2,
        has_content_length = 4,
        // A Content-Length value that does not fit 64 bits; the number kept
        // in content_length has wrapped and must not be trusted.
        content_length_overflow = 8,
        // Two Content-Length headers with different values: the body length
        // is ambiguous, which is how requests are smuggled past proxies.
        content_length_conflict = 16,
    };

    struct Bad : std::runtime_error {
        Bad() : std::runtime_error("Bad http headers") {}
    };
    struct Incomplete : std::runtime_error {
        Incomplete() : std::runtime_error("Incomplete http headers") {}
    };

    std::vector<Field> fields;
    mutable bool by_name_built = false;
    mutable std::unordered_map<std::string, Range> by_name;
    std::vector<Cookie> cookies;
    Range host;
    Range content_type;
    std::vector<Range> connection;
    uint64_t content_length = 0;
    std::vector<ByteRange> ranges;
    uint8_t flags = 0;

    // Parses a complete header block, from the first byte after the request
    // line to the end of the empty line; returns end.
    const char* parse(const char* begin, const char* end);

    // The lookup map from lower-cased name to the first value of that name,
    // built on the first call.
    const std::unordered_map<std::string, Range>& index() const;
    // The first value of the header whose lower-cased name is name (which
    // the caller gives in lower case).
    boost::optional<std::string> get(const std::string& name) const;

    bool has(Flag flag) const { return (flags & flag) != 0; }
};

// The log form: "{ (Host: h) (Content-Length: n) (Name: value)...}".
std::ostream& operator<<(std::ostream& out, const HeadersParser& headers);

}  // namespace utility::http
