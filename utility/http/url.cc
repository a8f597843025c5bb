/*
 * Splits a URL into scheme, host, port, path, segments, query parameters and fragment with a state
 * machine that takes one byte at a time. Url::parse runs a short-lived UrlReader over a piece of
 * text, while the state, marks and half-read escape stay in the Url, so a later call can continue.
 * Query bytes go to query_params_reader, which shares the same state field. Fields are copied out
 * when a delimiter ends them, or by finish() at the end of input. Marks are raw pointers, so the
 * pieces must lie in one contiguous buffer that stays in place.
 */
#include "utility/http/url.h"

#include <string_view>

#include "utility/http/query_params_reader.h"

namespace utility::http {

namespace reader = query_params_reader;

namespace {

// These values share Url::state with the query reader's states, so the two sets must not overlap.
// The mixed states follow text that could still be either an authority or a path.
enum State : int32_t {
    error_state = -1,
    start = 0,
    scheme_state,
    scheme_slash_1,
    scheme_slash_2,
    authority_start,
    generic_start,
    host_state,
    host_dot,
    port_start,
    port_state,
    path_state,
    segment,
    path_escape_1,
    path_escape_2,
    fragment_start,
    fragment_state,
    mixed_1,
    mixed_2,
    mixed_host,
    mixed_dot,
    mixed_colon,
    mixed_port,
};

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_host_byte(unsigned char c) { return is_letter(c) || is_digit(c) || c == '-'; }
bool is_fragment_byte(unsigned char c) { return is_host_byte(c) || c == '_'; }

// Printable ASCII without the delimiters. "&" and "=" are excluded as well, so "/a=b" is refused
// while "/a%3Db" gives the segment "a=b".
bool is_segment_byte(unsigned char c) {
    return c >= 0x21 && c <= 0x7E && c != '#' && c != '%' && c != '&' && c != '/' && c != '=' && c != '?';
}

// Returns -1 for a byte that is not a hex digit; callers test for that before using the value.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Names are compared byte for byte. A name outside the table selects the mixed reading in
// end_of_scheme().
int32_t scheme_code(std::string_view name) {
    static const std::pair<std::string_view, int32_t> codes[] = {
        {"http", Url::http}, {"https", Url::https}, {"ftp", Url::ftp},   {"telnet", Url::telnet},
        {"mailto", Url::mailto}, {"rtmp", Url::rtmp}, {"rtsp", Url::rtsp}, {"rtp", Url::rtp},
        {"rtcp", Url::rtcp}, {"file", Url::file}};
    for (const auto& [text, code] : codes)
        if (name == text) return code;
    return Url::other_scheme;
}

// States in which the text may stop. A host ending in a dot, a colon without a port digit, a
// half-read escape and a bare "#" are left out because more must follow.
bool is_accepting(int32_t state) {
    switch (state) {
        case start:
        case authority_start:
        case generic_start:
        case host_state:
        case port_state:
        case path_state:
        case segment:
        case fragment_state:
        case mixed_1:
        case mixed_2:
        case mixed_host:
        case mixed_dot:
        case mixed_colon:
        case mixed_port:
        case reader::in_value:
            return true;
        default:
            return false;
    }
}

// The byte-wise machine; one object per parse call, writing into the record.
class UrlReader {
public:
    explicit UrlReader(Url& url) : u(url) {}

    // Stops at the first refused byte. The error state is kept in the Url, so later calls read
    // nothing more.
    void read(const char* p, const char* pe) {
        for (; p != pe && u.state != error_state; ++p) {
            here = p;
            if (!step((unsigned char)*p)) u.state = error_state;
        }
    }

    // Does for the end of input what a delimiter would have done: copies out the field still open.
    // States that may not end here write nothing.
    void finish(const char* end) {
        // Moves the end used by from() to the end of the text, so that the last byte is included.
        here = end;
        switch (u.state) {
            case start:
                u.path.clear();
                break;
            case authority_start:
                // "mailto:" may end right here, before a following byte could confirm the scheme.
                // For generic_start, end_of_scheme() has already stored it.
                u.scheme = u.pending_scheme;
                [[fallthrough]];
            case generic_start:
                u.host.clear();
                u.authority.clear();
                u.path.clear();
                break;
            case host_state:
            case mixed_host:
                u.host = u.authority = from(u.authority_mark);
                u.path.clear();
                break;
            case port_state:
            case mixed_port:
                // The host was settled at the colon. For "localhost:80" it stays "localhost" and
                // the authority becomes "localhost:80".
                u.authority = from(u.authority_mark);
                u.path.clear();
                break;
            // The text ended on a slash: "/a/" gives the path "/a/", the one segment "a" and a
            // trailing slash.
            case path_state:
                u.path = from(u.path_mark);
                u.trailing_slash = true;
                break;
            // A dot or colon with nothing after it cannot end an authority, so "x:/a." is taken as
            // the path "/a.".
            case segment:
            case mixed_dot:
            case mixed_colon:
                u.path = from(u.path_mark);
                break;
            case mixed_1:
            case mixed_2:
                u.host.clear();
                u.authority.clear();
                u.path.clear();
                u.trailing_slash = true;
                break;
            case fragment_state:
                // The mark was reused for the fragment's first byte; the authority had been copied
                // out before that.
                u.fragment = from(u.authority_mark);
                break;
            default:
                break;
        }
    }

private:
    // Copies from the mark up to but not including the current byte. Both must point into the same
    // live buffer.
    std::string from(const char* mark) const { return std::string(mark, here); }

    // A slash counts as trailing only until another segment begins.
    void new_segment(std::string text) {
        u.segments.push_back(std::move(text));
        u.trailing_slash = false;
    }

    // "?" or "#" after the path or authority.
    bool to_query_or_fragment(unsigned char c) {
        // The "?" or "#" is used up here, so the next state starts with the byte after it. The
        // casts give two different enums a common type.
        u.state = c == '?' ? int32_t(reader::at_parameter) : int32_t(fragment_start);
        return true;
    }

    // Handles one byte in the current state and returns false to refuse it, which read() turns
    // into the error state.
    bool step(unsigned char c) {
        switch (u.state) {
            case start:
                if (c == '/') {
                    u.path_mark = here;
                    u.state = path_state;
                } else if (c == '?' || c == '#') {
                    u.path.clear();
                    return to_query_or_fragment(c);
                } else if (is_letter(c)) {
                    // Text that does not begin with a slash, "?" or "#" must begin with a scheme.
                    // The authority mark is borrowed for the scheme name until its colon.
                    u.authority_mark = here;
                    u.state = scheme_state;
                } else {
                    return false;
                }
                return true;
            case scheme_state:
                if (is_letter(c) || is_digit(c)) return true;
                if (c != ':') return false;
                return end_of_scheme(std::string_view(u.authority_mark, here - u.authority_mark));
            case scheme_slash_1:
            case scheme_slash_2:
                if (c != '/') return false;
                u.state = u.state == scheme_slash_1 ? scheme_slash_2 : authority_start;
                return true;
            case authority_start:
                return authority_start_step(c);
            case generic_start:
                if (c == '/') {
                    u.host.clear();
                    u.authority.clear();
                    // The path mark stays on the slash, so that the path includes it if the text
                    // turns out to be one.
                    u.authority_mark = u.path_mark = here;
                    u.state = mixed_1;
                    return true;
                }
                return authority_start_step(c);
            case host_state:
                if (is_host_byte(c)) return true;
                if (c == '.') {
                    // A dot must be followed by a host byte, so "a..b" is refused.
                    u.state = host_dot;
                } else if (c == ':') {
                    u.host = from(u.authority_mark);
                    u.state = port_start;
                } else if (c == '/') {
                    u.host = u.authority = from(u.authority_mark);
                    u.path_mark = here;
                    u.state = path_state;
                } else if (c == '?' || c == '#') {
                    u.host = u.authority = from(u.authority_mark);
                    u.path.clear();
                    return to_query_or_fragment(c);
                } else {
                    return false;
                }
                return true;
            case host_dot:
                if (!is_host_byte(c)) return false;
                u.state = host_state;
                return true;
            case port_start:
                if (!is_digit(c)) return false;
                // The first digit assigns rather than adds, so an earlier port value does not leak
                // in.
                u.port = uint16_t(c - '0');
                u.state = port_state;
                return true;
            case port_state:
                if (is_digit(c)) {
                    add_port_digit(c);
                } else if (c == '/') {
                    u.authority = from(u.authority_mark);
                    u.path_mark = here;
                    u.state = path_state;
                } else if (c == '?' || c == '#') {
                    u.authority = from(u.authority_mark);
                    u.path.clear();
                    return to_query_or_fragment(c);
                } else {
                    return false;
                }
                return true;
            case path_state:
                if (is_segment_byte(c)) {
                    new_segment(std::string(1, char(c)));
                    u.state = segment;
                } else if (c == '%') {
                    // The empty segment gives the decoded byte something to be appended to.
                    new_segment(std::string());
                    u.state = path_escape_1;
                } else if (c == '/') {
                    // Repeated slashes add no empty segments: "/a//b" gives "a" and "b".
                    u.trailing_slash = true;
                } else if (c == '?' || c == '#') {
                    // The path keeps its escapes as written while the segments are decoded:
                    // "/a%20b" stays so in the path and becomes "a b" as a segment.
                    u.path = from(u.path_mark);
                    u.trailing_slash = true;
                    return to_query_or_fragment(c);
                } else {
                    return false;
                }
                return true;
            case segment:
                return segment_step(c);
            case path_escape_1: {
                int h = hex_value(c);
                if (h < 0) return false;
                // Kept in the Url because a piece of input may end between the two digits. For
                // "%2F" this is 2 * 16 = 32, and the next digit adds 15 to make 47, a slash.
                u.escape = uint16_t(h * 16);
                u.state = path_escape_2;
                return true;
            }
            case path_escape_2: {
                int h = hex_value(c);
                if (h < 0) return false;
                u.escape = uint16_t(u.escape + h);
                u.segments.back() += char(u.escape & 0xFF);
                u.state = segment;
                return true;
            }
            case fragment_start:
                if (!is_fragment_byte(c)) return false;
                // Needs at least one fragment byte. The text is copied out by finish(), so it
                // appears only once the end of input is reported.
                u.authority_mark = here;
                u.state = fragment_state;
                return true;
            case fragment_state:
                return is_fragment_byte(c);
            case mixed_1:
            case mixed_2:
                return mixed_start_step(c);
            case mixed_host:
                // Bytes join the segment while the authority mark still spans them as a host, so
                // both readings stay possible.
                if (is_host_byte(c)) {
                    u.segments.back() += char(c);
                } else if (c == '.') {
                    u.segments.back() += char(c);
                    u.state = mixed_dot;
                } else if (c == ':') {
                    u.host = from(u.authority_mark);
                    u.segments.back() += char(c);
                    u.state = mixed_colon;
                } else if (c == '/') {
                    u.host = u.authority = from(u.authority_mark);
                    u.path_mark = here;
                    u.state = path_state;
                } else if (c == '?' || c == '#') {
                    u.host = u.authority = from(u.authority_mark);
                    u.path.clear();
                    return to_query_or_fragment(c);
                } else {
                    // A byte no host can hold settles on the path. In "x:/a_b" the underscore
                    // continues the segment, giving the path "/a_b".
                    return segment_step(c);
                }
                return true;
            case mixed_dot:
                if (is_host_byte(c)) {
                    u.segments.back() += char(c);
                    u.state = mixed_host;
                    return true;
                }
                return segment_step(c);
            case mixed_colon:
                if (is_digit(c)) {
                    u.port = uint16_t(c - '0');
                    u.segments.back() += char(c);
                    u.state = mixed_port;
                    return true;
                }
                // With no digit after the colon this is no port, and the text continues as a path
                // segment.
                return segment_step(c);
            case mixed_port:
                if (is_digit(c)) {
                    add_port_digit(c);
                    u.segments.back() += char(c);
                } else if (c == '/') {
                    u.authority = from(u.authority_mark);
                    u.path_mark = here;
                    u.state = path_state;
                } else if (c == '?' || c == '#') {
                    u.authority = from(u.authority_mark);
                    u.path.clear();
                    return to_query_or_fragment(c);
                } else {
                    return segment_step(c);
                }
                return true;
            default:
                // Refuses states that belong to neither machine before the query reader sees them.
                if (!reader::is_query_state(u.state)) return false;
                switch (reader::step(u.state, u.escape, u.params, c)) {
                    case reader::Step::consumed:
                        return true;
                    // The query reader reports the "#" that ends a value, and the fragment is read
                    // here again.
                    case reader::Step::hash_in_value:
                        u.state = fragment_start;
                        return true;
                    default:
                        return false;
                }
        }
    }

    // Shifts the earlier digits by one decimal place: "8080" grows as 8, 80, 808, 8080.
    void add_port_digit(unsigned char c) { u.port = uint16_t(u.port * 10 + (c - '0')); }

    // Chooses what must follow the colon. mailto and telnet go straight to the authority, the
    // other known schemes need "//", and an unknown one takes either form. Known codes wait in
    // pending_scheme until the text after them is accepted.
    bool end_of_scheme(std::string_view name) {
        const int32_t code = scheme_code(name);
        if (code == Url::mailto || code == Url::telnet) {
            u.pending_scheme = code;
            u.state = authority_start;
        } else if (code == Url::other_scheme) {
            u.scheme = code;
            u.scheme_name = std::string(name);
            u.state = generic_start;
        } else {
            u.pending_scheme = code;
            u.state = scheme_slash_1;
        }
        return true;
    }

    // The first byte after "scheme:" (and "//" where the scheme needs it).
    bool authority_start_step(unsigned char c) {
        const bool accepted = is_host_byte(c) || c == ':' || c == '/' || c == '?' || c == '#';
        if (!accepted) return false;
        // Not done for generic_start, whose scheme is already stored and whose pending value was
        // not set.
        if (u.state == authority_start) u.scheme = u.pending_scheme;
        if (is_host_byte(c)) {
            u.authority_mark = here;
            u.state = host_state;
        } else if (c == ':') {
            u.host.clear();
            // The mark sits on the colon, so an authority without a host reads ":80".
            u.authority_mark = here;
            u.state = port_start;
        } else if (c == '/') {
            u.host.clear();
            u.authority.clear();
            u.path_mark = here;
            u.state = path_state;
        } else {
            u.host.clear();
            u.authority.clear();
            u.path.clear();
            return to_query_or_fragment(c);
        }
        return true;
    }

    // After "scheme:/" or "scheme://" of a scheme without a code: the text
    // may be an authority or a path, so it is read as both.
    bool mixed_start_step(unsigned char c) {
        if (is_host_byte(c)) {
            // The authority starts at this byte, while the path mark remains on the slash before
            // it.
            u.authority_mark = here;
            new_segment(std::string(1, char(c)));
            u.state = mixed_host;
        } else if (c == ':') {
            u.host.clear();
            u.authority_mark = here;
            new_segment(":");
            u.state = mixed_colon;
        } else if (is_segment_byte(c)) {
            new_segment(std::string(1, char(c)));
            u.state = segment;
        } else if (c == '%') {
            new_segment(std::string());
            u.state = path_escape_1;
        } else if (c == '/') {
            u.host.clear();
            u.authority.clear();
            u.authority_mark = u.path_mark = here;
            u.trailing_slash = true;
            u.state = u.state == mixed_1 ? int32_t(mixed_2) : int32_t(path_state);
        } else if (c == '?' || c == '#') {
            u.host.clear();
            u.authority.clear();
            u.path.clear();
            u.trailing_slash = true;
            return to_query_or_fragment(c);
        } else {
            return false;
        }
        return true;
    }

    // Inside a segment, and the plain-path continuation of the mixed states.
    bool segment_step(unsigned char c) {
        if (is_segment_byte(c)) {
            u.segments.back() += char(c);
            // Leaving a mixed state here is final for this segment: the authority reading is
            // dropped.
            u.state = segment;
        } else if (c == '%') {
            // No new segment is started, since the decoded byte belongs to the current one.
            u.state = path_escape_1;
        } else if (c == '/') {
            // The path mark is not moved, so the path keeps growing from its first slash.
            u.state = path_state;
        } else if (c == '?' || c == '#') {
            u.path = from(u.path_mark);
            return to_query_or_fragment(c);
        } else {
            return false;
        }
        return true;
    }

    Url& u;
    // The byte being read, or the end of input in finish(). Unlike the marks, it does not outlast
    // the parse call.
    const char* here = nullptr;
};

}  // namespace

// parse() does not go back to this state, so the fields of one object describe one text.
Url::Url() : state(start) {}

// Reads the piece from p to pe. The last piece must have pe equal to eof, otherwise the field
// still open is not copied out; an empty last piece will do. After an error, fields filled earlier
// keep their values.
void Url::parse(const char* p, const char* pe, const char* eof) {
    UrlReader reader(*this);
    reader.read(p, pe);
    if (pe == eof && state != error_state) reader.finish(pe);
}

// Tells whether the text could end where reading stopped. It is also true midway, as after "/a" of
// "/a/b".
bool Url::finished() const { return is_accepting(state); }

// True for text that is merely incomplete, such as "http:"; finished() is the stricter test.
bool Url::valid() const { return state != error_state; }

// Works on decoded segments, so "/%2e%2e/x" is caught as "..". With no segments the result is
// true.
bool Url::has_safe_segments() const {
    for (const auto& s : segments)
        if (!is_safe_path_segment(s)) return false;
    return true;
}

// A slash or zero byte gets into a parsed segment through "%2F" or "%00". Either would change the
// meaning of a file path built from it. ".." must match as a whole, so "..." passes.
bool is_safe_path_segment(std::string_view segment) {
    return segment != ".." && segment.find('/') == std::string_view::npos &&
           segment.find('\0') == std::string_view::npos;
}

}  // namespace utility::http
