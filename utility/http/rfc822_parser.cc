/*
 * Turns a stream of header bytes into on_header calls with a state machine that looks at one byte
 * at a time. What must survive between chunks sits in name, value and state, so a chunk may end
 * anywhere. A header is handed on late: flush runs when the first letter of the next name or the
 * empty line shows that no continuation follows. Errors are thrown with a quote that starts at the
 * offending byte.
 */
#include "utility/http/rfc822_parser.h"

namespace utility {

namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// White space of the C locale.
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c); }

constexpr std::size_t quote_length = 32;

}  // namespace

std::string rfc822_error_text(const char* kind, const char* position, std::size_t remaining) {
    std::string text(kind);
    text += ": <";
    text.append(position, remaining < quote_length ? remaining : quote_length);
    text += '>';
    return text;
}

// With no name pending nothing is reported, so a second call in a row hands on no duplicate.
void RFC822Parser::flush() {
    if (!name.empty()) {
        on_header(name, value);
        name.clear();
    }
    value.clear();
}

void RFC822Parser::finish() {
    flush();
    // Set before the callback: on_headers_end may put state back to line_start, and setting done
    // afterwards would undo that.
    state = done;
    on_headers_end();
}

std::size_t RFC822Parser::parse(const char* data, std::size_t length) {
    const char* const end = data + length;
    for (const char* p = data; p != end; ++p) {
        const unsigned char c = *p;
        auto bad_header = [&] { throw RFC822BadHeader(rfc822_error_text("Bad header", p, end - p)); };
        auto without_content = [&] {
            throw RFC822HeaderWithoutContent(rfc822_error_text("Header without content", p, end - p));
        };
        auto end_block = [&] {
            finish();
            return state == done;
        };
        switch (state) {
            case done:
                return p - data;
            case line_start:
                if (is_letter(c)) {
                    name += lower(c);
                    state = in_name;
                } else if (c == '\r') {
                    state = after_cr;
                } else if (c == '\n') {
                    if (end_block()) return p + 1 - data;
                } else {
                    bad_header();
                }
                break;
            case in_name:
                if (c == ':')
                    state = before_value;
                else if (is_letter(c) || is_digit(c) || c == '-')
                    name += lower(c);
                else
                    bad_header();
                break;
            case before_value:
                if (c == '\n') {
                    state = value_on_next_line;
                } else if (!is_space(c)) {
                    value += char(c);
                    state = in_value;
                }
                break;
            case value_on_next_line:
                if (c == '\r') break;
                // The line after an empty "a:" has to begin with a blank. The line feed is tested
                // by itself because is_space counts it as a blank.
                if (c == '\n' || !is_space(c)) without_content();
                state = before_value;
                break;
            case in_value:
                // Carriage returns are dropped wherever they stand in the line, so "b\rc" gives
                // "bc"; blanks at the end are kept.
                if (c == '\n')
                    state = value_line_end;
                else if (c != '\r')
                    value += char(c);
                break;
            case fold_blanks:
                if (c == '\n') {
                    state = value_line_end;
                } else if (!is_space(c)) {
                    value += char(c);
                    state = in_value;
                }
                break;
            case value_line_end:
                // The first byte of a line decides whether the header is over. Line feed and
                // carriage return are tested before is_space, which would take them for a fold.
                if (c == '\n') {
                    if (end_block()) return p + 1 - data;
                } else if (c == '\r') {
                    state = after_cr;
                } else if (is_space(c)) {
                    value += ' ';
                    state = fold_blanks;
                } else if (is_letter(c)) {
                    flush();
                    name += lower(c);
                    state = in_name;
                } else {
                    bad_header();
                }
                break;
            case after_cr:
                // After a value line, a carriage return that no line feed follows is dropped and
                // the value goes on, so "a: b\n\rc" gives "bc".
                if (c == '\n') {
                    if (end_block()) return p + 1 - data;
                } else if (is_space(c)) {
                    value += ' ';
                    state = fold_blanks;
                } else {
                    value += char(c);
                    state = in_value;
                }
                break;
            case failed:
                throw std::runtime_error("rfc822 error");
            default:
                return length;
        }
    }
    // A header still being read stays in name and value for the next chunk.
    return length;
}

}  // namespace utility
