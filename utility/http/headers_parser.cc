/*
 * Parses a header block in one pass into ranges that point into the caller's buffer. BlockReader
 * walks the lines, classifies each name and either reads a free-form value or makes the whole text
 * fit a rule for that header. The rules are small state machines that write flags, cookies and
 * connection tokens straight into the record. Malformed bytes raise Bad, and input that ends too
 * early raises Incomplete. Lookup by name and the log form work on the finished record.
 */
#include "utility/http/headers_parser.h"

#include "utility/http/secret_headers.h"
#include "utility/mask_secrets.h"

#include <ostream>
#include <string_view>

namespace utility::http {

namespace {

using Range = HeadersParser::Range;

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_value_byte(unsigned char c) { return c >= 0x21 && c <= 0x7E; }
// Wider than a token: a header name may hold separators such as "(" or "/", and only the colon
// ends it.
bool is_name_byte(unsigned char c) { return is_value_byte(c) && c != ':'; }
bool is_line_end_byte(unsigned char c) { return c == '\r' || c == '\n'; }
// In read_value these bytes open a two-byte pair, the one way a byte above 0x7E gets into a
// free-form value.
bool is_lead_byte(unsigned char c) { return c == 0xD0 || c == 0xD1; }

// Blanks, control bytes and bytes above 0x7E already fail is_value_byte, so the list names just
// the visible separators.
bool is_token_byte(unsigned char c) {
    if (!is_value_byte(c)) return false;
    for (char separator : std::string_view("()<>@,;:\\\"/[]?={}"))
        if (c == (unsigned char)separator) return false;
    return true;
}

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only the text side is folded, so name must be given in lower case. The length check comes first
// and keeps begin[i] inside the range.
bool equals_ignoring_case(const char* begin, const char* end, std::string_view name) {
    if (std::size_t(end - begin) != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(begin[i]) != name[i]) return false;
    return true;
}

// The loop stops once fewer bytes remain than needle holds, so the comparison never reads past
// end.
bool contains_ignoring_case(const char* begin, const char* end, std::string_view needle) {
    for (const char* p = begin; std::size_t(end - p) >= needle.size(); ++p)
        if (equals_ignoring_case(p, p + needle.size(), needle)) return true;
    return false;
}

enum class Kind { ordinary, host, content_type, content_length, connection, cookie, range };

// Only whole names match; "hosts" is ordinary.
Kind classify(const char* begin, const char* end) {
    if (equals_ignoring_case(begin, end, "host")) return Kind::host;
    if (equals_ignoring_case(begin, end, "content-type")) return Kind::content_type;
    if (equals_ignoring_case(begin, end, "content-length")) return Kind::content_length;
    if (equals_ignoring_case(begin, end, "connection")) return Kind::connection;
    if (equals_ignoring_case(begin, end, "cookie")) return Kind::cookie;
    if (equals_ignoring_case(begin, end, "range")) return Kind::range;
    return Kind::ordinary;
}

// The rules below read the text of one header after its colon, up to the
// line end that ends the header. Inside that text every CR or LF belongs to
// a fold and is followed by blanks. With complete false the text was cut
// short by the end of the input: reaching its end is then no verdict.
// Each returns true when the text does not fit the rule.

bool content_length_misfits(const char* p, const char* end, bool complete, HeadersParser& record) {
    // Blanks and folds may come before the number, but after the first digit only digits and then
    // blanks fit. So "12 3" misfits, and so does a fold after the 12.
    enum { before, digits, after } state = before;
    uint64_t value = 0;
    bool overflow = false;
    for (; p != end; ++p) {
        const unsigned char c = *p;
        switch (state) {
            case before:
                if (is_digit(c)) {
                    state = digits;
                    // Steps back so that the digits state reads this first digit as well.
                    --p;
                } else if (!is_blank(c) && !is_line_end_byte(c)) {
                    return true;
                }
                break;
            case digits:
                if (is_digit(c)) {
                    // The builtins store the wrapped result and report the overflow, which |=
                    // keeps for the rest of the number. For 18446744073709551616 the last step is
                    // 18446744073709551610 + 6, which leaves value 0 with overflow set.
                    overflow |= __builtin_mul_overflow(value, uint64_t(10), &value);
                    overflow |= __builtin_add_overflow(value, uint64_t(c - '0'), &value);
                } else if (is_blank(c)) {
                    state = after;
                } else {
                    return true;
                }
                break;
            case after:
                if (!is_blank(c)) return true;
                break;
        }
    }
    // No digit at all is a misfit only if the whole header was seen; otherwise the number may
    // still follow.
    if (state == before) return complete;
    // Leaves before anything is recorded, because a cut number such as "12" may be the start of
    // "1234".
    if (!complete) return false;
    const bool had_one = record.has(HeadersParser::has_content_length);
    const bool had_overflow = record.has(HeadersParser::content_length_overflow);
    // Repeating the same number is accepted. The overflow marks are compared too because wrapped
    // values can coincide: 0 and 18446744073709551616 both leave 0, yet they conflict.
    if (had_one && (record.content_length != value || had_overflow != overflow))
        record.flags |= HeadersParser::content_length_conflict;
    record.flags |= HeadersParser::has_content_length;
    if (overflow) record.flags |= HeadersParser::content_length_overflow;
    record.content_length = value;
    return false;
}

// Reads a comma-separated token list. "close" and "keep-alive" become flags, and other tokens are
// kept as ranges in record.connection. Results are stored as each token ends, so those before a
// misfit stay in the record, which matters to the caller that ignores the verdict.
bool connection_misfits(const char* p, const char* end, bool complete, HeadersParser& record) {
    enum { before, token, after_special, after_ordinary, after_comma } state = before;
    const char* token_begin = nullptr;
    // Ends the token at [token_begin, token_end); false when it misfits.
    auto end_token = [&](const char* token_end, bool& special) {
        special = true;
        if (equals_ignoring_case(token_begin, token_end, "close")) {
            record.flags |= HeadersParser::close;
            return true;
        }
        if (equals_ignoring_case(token_begin, token_end, "keep-alive")) {
            record.flags |= HeadersParser::keep_alive;
            return true;
        }
        special = false;
        // A token that merely contains one of the two words, such as "closed", is refused instead
        // of being kept as ordinary.
        if (contains_ignoring_case(token_begin, token_end, "close") ||
            contains_ignoring_case(token_begin, token_end, "keep-alive"))
            return false;
        record.connection.push_back(Range{token_begin, token_end});
        return true;
    };
    for (; p != end; ++p) {
        const unsigned char c = *p;
        switch (state) {
            case before:
            case after_comma:
                if (is_token_byte(c)) {
                    token_begin = p;
                    state = token;
                } else if (!is_blank(c) && !is_line_end_byte(c)) {
                    return true;
                }
                break;
            case token: {
                if (is_token_byte(c)) break;
                if (!is_blank(c) && c != ',' && !is_line_end_byte(c)) return true;
                bool special = false;
                if (!end_token(p, special)) return true;
                if (special) {
                    state = after_special;
                    // The byte that ended the token may be a comma, a blank or a line end, so
                    // after_special reads it again.
                    --p;
                } else if (c == ',') {
                    state = after_comma;
                } else if (is_blank(c)) {
                    state = after_ordinary;
                } else {
                    return true;  // a fold after an ordinary token
                }
                break;
            }
            case after_special:
                if (c == ',')
                    state = after_comma;
                else if (!is_blank(c) && !is_line_end_byte(c))
                    return true;
                break;
            case after_ordinary:
                // Once a blank follows an ordinary token, nothing but blanks may come: "upgrade,
                // close" fits, "upgrade , close" does not.
                if (!is_blank(c)) return true;
                break;
        }
    }
    if (!complete) return false;
    switch (state) {
        case before:
        case after_comma:
            // An empty list and a list that ends in a comma both misfit.
            return true;
        case token: {
            bool special = false;
            // The last token has no byte after it to end it, so it is closed at the end of the
            // text.
            return !end_token(end, special);
        }
        default:
            return false;
    }
}

// Reads name=value pairs and adds each cookie as soon as its value ends, so pairs before a misfit
// stay recorded. A semicolon or a fold separates pairs: "a=1" folded into "b=2" gives two cookies.
// A trailing semicolon is fine, but a fold must be followed by another pair, which is what
// need_cookie remembers.
bool cookie_misfits(const char* p, const char* end, bool complete, HeadersParser& record) {
    enum { before, name, name_blanks, equals, quoted, plain, after_value, after_semicolon, need_cookie } state = before;
    const char* name_begin = nullptr;
    const char* name_end = nullptr;
    const char* value_begin = nullptr;
    auto add = [&](const char* value_end) {
        record.cookies.push_back({Range{name_begin, name_end}, Range{value_begin, value_end}});
    };
    for (; p != end; ++p) {
        const unsigned char c = *p;
        switch (state) {
            case before:
            case need_cookie:
            case after_semicolon:
                if (is_token_byte(c)) {
                    name_begin = p;
                    state = name;
                } else if (is_line_end_byte(c)) {
                    state = need_cookie;
                } else if (!is_blank(c)) {
                    return true;
                }
                break;
            case name:
                if (is_token_byte(c)) break;
                name_end = p;
                // Only spaces may stand between the name and "="; a tab misfits.
                if (c == ' ')
                    state = name_blanks;
                else if (c == '=')
                    state = equals;
                else
                    return true;
                break;
            case name_blanks:
                if (c == '=')
                    state = equals;
                else if (c != ' ')
                    return true;
                break;
            case equals:
                if (c == '"') {
                    // The range leaves out both quotes. Blanks and semicolons inside are part of
                    // the value, and a backslash has no special meaning, so the next quote ends
                    // it.
                    value_begin = p + 1;
                    state = quoted;
                } else if (c >= 0x20 && c <= 0x7E) {
                    value_begin = p;
                    state = plain;
                } else {
                    return true;
                }
                break;
            case quoted:
                if (c == '"') {
                    add(p);
                    state = after_value;
                } else if (c < 0x20 || c > 0x7E) {
                    return true;
                }
                break;
            case plain:
                if (is_value_byte(c) && c != ';') break;
                if (!is_blank(c) && c != ';' && !is_line_end_byte(c)) return true;
                add(p);
                state = after_value;
                // The ending byte is read again by after_value, which tells a semicolon from a
                // blank or a fold.
                --p;
                break;
            case after_value:
                if (c == ';')
                    state = after_semicolon;
                else if (is_line_end_byte(c))
                    state = need_cookie;
                else if (!is_blank(c))
                    return true;
                break;
        }
    }
    if (!complete) return false;
    // An unquoted value may run up to the end of the header, so it is added here. A quoted value
    // still open at this point misfits.
    if (state == plain) {
        add(end);
        return false;
    }
    return !(state == after_value || state == after_semicolon);
}

// Collects ranges and gives no verdict: reading stops at the first byte that does not fit, and the
// ranges added so far remain. "bytes=0-499,-500" gives first 0 and last 499, then an unset first
// and last 500. The unit is matched with its case.
void read_byte_ranges(const char* p, const char* end, HeadersParser& record) {
    static constexpr std::string_view unit = "bytes=";
    if (std::size_t(end - p) < unit.size() || std::string_view(p, unit.size()) != unit) return;
    p += unit.size();
    enum { range_start, first, last } state = range_start;
    for (; p != end; ++p) {
        const unsigned char c = *p;
        // Fetched anew for each byte because emplace_back may move the elements. The states first
        // and last are entered only after an entry was added, so they never see null.
        HeadersParser::ByteRange* current = record.ranges.empty() ? nullptr : &record.ranges.back();
        // An unset bound starts from 0 at its first digit, so a missing bound stays distinct from
        // a written 0.
        auto add_digit = [&](boost::optional<uint64_t>& bound) { bound = bound.value_or(0) * 10 + (c - '0'); };
        switch (state) {
            case range_start:
                if (!is_digit(c) && c != '-') return;
                record.ranges.emplace_back();
                state = first;
                // The byte that opened the range is its first digit or its dash, so the state
                // first must read it.
                --p;
                break;
            case first:
                if (is_digit(c))
                    add_digit(current->first);
                else if (c == '-')
                    state = last;
                else
                    return;
                break;
            case last:
                if (is_digit(c))
                    add_digit(current->last);
                else if (c == ',')
                    state = range_start;
                else
                    return;
                break;
        }
    }
}

// Walks the block with one cursor, p_, which stands at the start of a line whenever read_line is
// entered. Values are stored while reading, so after an exception the record is only partly
// filled.
class BlockReader {
public:
    BlockReader(const char* begin, const char* end, HeadersParser& record)
        : p_(begin), end_(end), record_(record) {}

    void read() {
        while (read_line()) {
        }
        // The empty line must be the last thing in the input; bytes after it make the block Bad.
        if (p_ != end_) throw HeadersParser::Bad();
    }

private:
    // begin and end bound the value without its outer blanks, while text_end is where the header's
    // final line end starts. For "X: a " end lies right after the "a" and text_end one byte later.
    // The header rules need the longer text.
    struct Value {
        const char* begin;
        const char* end;
        const char* text_end;
    };

    [[noreturn]] static void bad() { throw HeadersParser::Bad(); }
    [[noreturn]] static void incomplete() { throw HeadersParser::Incomplete(); }

    // Length of the line end at q (0 when there is none there).
    std::size_t line_end_at(const char* q) const {
        // q must lie before end_, because its byte is read at once.
        if (*q == '\n') return 1;
        if (*q != '\r') return 0;
        // A CR as the last byte may still be followed by its LF, so this is not yet Bad.
        if (q + 1 == end_) incomplete();
        if (q[1] != '\n') bad();
        return 2;
    }

    // Reads one header line; false at the empty line that ends the block.
    bool read_line() {
        if (p_ == end_) incomplete();
        // Folds are consumed together with their value, so a line end at this point can only be
        // the empty line.
        if (std::size_t n = line_end_at(p_)) {
            p_ += n;
            return false;
        }
        // Also refuses a blank here, so the first line cannot be a fold, and a line that starts
        // with its colon.
        if (!is_name_byte(*p_)) bad();
        const char* name_begin = p_;
        while (p_ != end_ && is_name_byte(*p_)) ++p_;
        if (p_ == end_) incomplete();
        // A blank between name and colon ends up here: "Host : x" is Bad.
        if (*p_ != ':') bad();
        const char* name_end = p_++;
        const Range name{name_begin, name_end};
        const char* text_begin = p_;

        const Kind kind = classify(name_begin, name_end);
        // Content-Length is strict whether or not a blank follows the colon. It fills its own
        // members and never enters fields.
        if (kind == Kind::content_length) {
            read_strict(content_length_misfits);
            return true;
        }
        if (p_ == end_) incomplete();
        const bool blank_after_colon = is_blank(*p_);
        // Without a blank after the colon only Connection and Cookie are accepted, and then their
        // whole text must fit the rule. Other names are Bad here, so "Host:x" is refused while
        // "Host: x" is read.
        if (!blank_after_colon) {
            if (kind == Kind::connection) {
                read_strict(connection_misfits);
                return true;
            }
            if (kind == Kind::cookie) {
                read_strict(cookie_misfits);
                return true;
            }
            bad();
        }

        const Value value = read_value();
        const Range value_range{value.begin, value.end};
        switch (kind) {
            case Kind::host:
                // A repeated Host or Content-Type replaces the earlier one, whereas the name map
                // keeps the first value.
                record_.host = value_range;
                break;
            case Kind::content_type:
                record_.content_type = value_range;
                break;
            case Kind::connection:
                // The verdict is dropped on purpose of this path: the text already passed as a
                // free-form value, so a misfit merely stops the collecting of tokens. The same
                // holds for cookies below.
                connection_misfits(text_begin, value.text_end, true, record_);
                record_.fields.push_back({name, value_range});
                break;
            case Kind::cookie:
                cookie_misfits(text_begin, value.text_end, true, record_);
                record_.fields.push_back({name, value_range});
                break;
            case Kind::range:
                read_byte_ranges(value.begin, value.text_end, record_);
                record_.fields.push_back({name, value_range});
                break;
            default:
                record_.fields.push_back({name, value_range});
                break;
        }
        return true;
    }

    // A free-form value, starting at the blanks after the colon; leaves p_
    // at the start of the next line.
    Value read_value() {
        while (p_ != end_ && is_blank(*p_)) ++p_;
        // An empty value keeps begin equal to end, both at the first byte after the blanks.
        Value value{p_, p_, nullptr};
        while (true) {
            if (p_ == end_) incomplete();
            const unsigned char c = *p_;
            if (is_blank(c)) {
                ++p_;
            } else if (is_value_byte(c)) {
                // Only a visible byte or a pair moves the end, so inner blanks are included once
                // more text follows and trailing ones stay out.
                value.end = ++p_;
            } else if (is_lead_byte(c)) {
                // The second byte of the pair has not arrived yet, so no verdict is possible.
                if (p_ + 1 == end_) incomplete();
                const unsigned char second = p_[1];
                if (second == '\t' || second == '\n' || second == ' ') bad();
                p_ += 2;
                value.end = p_;
            } else if (std::size_t n = line_end_at(p_)) {
                const char* next = p_ + n;
                // Whether the value goes on depends on the first byte of the next line, so input
                // that stops here is Incomplete.
                if (next == end_) incomplete();
                if (!is_blank(*next)) {
                    value.text_end = p_;
                    p_ = next;
                    return value;
                }
                // A blank there means a fold. Reading goes on in the same value, whose range then
                // contains the raw line end and blanks.
                p_ = next;
            } else {
                bad();
            }
        }
    }

    // A header whose whole text must fit its rule. The end of the header is
    // found first; a text cut short by the end of input is judged as far as
    // it goes, so a misfit before the end is still reported as Bad.
    template <typename Rule>
    void read_strict(Rule rule) {
        const char* text_begin = p_;
        while (true) {
            if (p_ == end_) {
                // Asked with complete false: for a Content-Length cut after "12x" this gives Bad,
                // while "12" gives Incomplete.
                if (rule(text_begin, p_, false, record_)) bad();
                incomplete();
            }
            // Caught before line_end_at, which would raise Incomplete without letting the rule
            // judge the text.
            if (*p_ == '\r' && p_ + 1 == end_) {
                if (rule(text_begin, p_, false, record_)) bad();
                incomplete();
            }
            std::size_t n = line_end_at(p_);
            if (n == 0) {
                ++p_;
                continue;
            }
            const char* next = p_ + n;
            if (next == end_ || !is_blank(*next)) {
                // With nothing after the line end a fold could still follow, so the text counts as
                // cut short.
                const bool complete = next != end_;
                if (rule(text_begin, p_, complete, record_)) bad();
                if (!complete) incomplete();
                p_ = next;
                return;
            }
            // A fold: the scan goes on, and the rule later sees the line end inside its text.
            p_ = next;
        }
    }

    // Never passes end_; the reading steps compare the two before they look at a byte.
    const char* p_;
    const char* const end_;
    HeadersParser& record_;
};

}  // namespace

const char* HeadersParser::parse(const char* begin, const char* end) {
    host = Range{};
    content_type = Range{};
    content_length = 0;
    flags = 0;
    // Room for 32 headers up front spares the usual request repeated growth.
    if (fields.capacity() < 32) fields.reserve(32);
    // Returns normally only when the empty line ends exactly at end, so end is also the position
    // reached.
    BlockReader(begin, end, *this).read();
    return end;
}

// The first call fills mutable members despite const, so it must not run at the same time as
// another call on the record. Host, Content-Type and Content-Length are not in fields and so not
// in the map.
const std::unordered_map<std::string, HeadersParser::Range>& HeadersParser::index() const {
    if (!by_name_built) {
        by_name_built = true;
        by_name.clear();
        for (const Field& field : fields) {
            std::string key = field.name.str();
            for (char& c : key) c = lower(c);
            // emplace leaves an existing key alone, which is what makes the first of several equal
            // names win.
            by_name.emplace(std::move(key), field.value);
        }
    }
    return by_name;
}

// Returns a copy that outlives the head buffer. A header with an empty value gives an empty
// string, while a missing one gives none.
boost::optional<std::string> HeadersParser::get(const std::string& name) const {
    const auto& map = index();
    auto found = map.find(name);
    if (found == map.end()) return boost::none;
    return found->second.str();
}

std::ostream& operator<<(std::ostream& out, const HeadersParser& headers) {
    out << '{';
    if (!headers.host.empty()) out << " (Host: " << std::string_view(headers.host.begin, headers.host.size()) << ')';
    if (headers.has(HeadersParser::has_content_length))
        out << " (Content-Length: " << headers.content_length << ')';
    if (!headers.content_type.empty())
        out << " (Content-Type: " << std::string_view(headers.content_type.begin, headers.content_type.size()) << ')';
    for (const auto& field : headers.fields) {
        const std::string_view name(field.name.begin, field.name.size());
        out << " (" << name << ": ";
        // Decided by name alone: the header still shows in the log, with the mask in place of its
        // value.
        if (is_secret_header(name))
            out << utility::masked_secret;
        else
            out << std::string_view(field.value.begin, field.value.size());
        out << ')';
    }
    return out << '}';
}

}  // namespace utility::http
