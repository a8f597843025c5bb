/*
 * Decodes name=value pairs one byte per call. The caller owns the state, the half-read escape and
 * the list, so input may stop between any two bytes and resume later. A pair is appended on the
 * first byte of its name, and later bytes extend the last pair.
 */
#include "utility/http/query_params_reader.h"

namespace utility::http::query_params_reader {

namespace {

bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool is_value_byte(unsigned char c) {
    return is_printable(c) && c != '#' && c != '%' && c != '&' && c != '+' && c != '?';
}

// "=" ends a name but may appear inside a value, so "a=b=c" gives the value "b=c".
bool is_name_byte(unsigned char c) { return is_value_byte(c) && c != '='; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Relies on the enumerators being consecutive, with these two first and last.
bool is_query_state(int32_t state) { return state >= at_parameter && state <= value_escape_2; }

Step step(int32_t& state, uint16_t& escape, Params& params, unsigned char c) {
    switch (state) {
        case at_parameter:
            if (c == '%') {
                // The pair must exist before the escape is decoded, because name_escape_2 appends
                // to params.back().
                params.emplace_back();
                state = name_escape_1;
            } else if (c == '+' || is_name_byte(c)) {
                params.emplace_back(std::string(1, c == '+' ? ' ' : char(c)), std::string());
                state = in_name;
            } else {
                // An empty name is refused here, so "=b" and "a=1&&b=2" are errors.
                return Step::error;
            }
            return Step::consumed;
        case in_name:
            if (c == '=')
                state = in_value;
            else if (c == '%')
                state = name_escape_1;
            else if (c == '+')
                params.back().first += ' ';
            else if (is_name_byte(c))
                params.back().first += char(c);
            else
                return Step::error;
            return Step::consumed;
        case in_value:
            if (c == '&')
                state = at_parameter;
            else if (c == '#')
                return Step::hash_in_value;
            else if (c == '%')
                state = value_escape_1;
            else if (c == '+')
                params.back().second += ' ';
            else if (is_value_byte(c))
                params.back().second += char(c);
            else
                return Step::error;
            return Step::consumed;
        case name_escape_1:
        case value_escape_1: {
            int h = hex_value(c);
            if (h < 0) return Step::error;
            // The high digit waits in escape for the next call: %2F stores 32, then adds 15 to
            // make 47, which is "/".
            escape = uint16_t(h * 16);
            state = state == name_escape_1 ? name_escape_2 : value_escape_2;
            return Step::consumed;
        }
        case name_escape_2:
        case value_escape_2: {
            int h = hex_value(c);
            if (h < 0) return Step::error;
            escape = uint16_t(escape + h);
            // The decoded byte is stored without the checks for plain bytes, so %26 puts a literal
            // "&" into the text.
            const char byte = char(escape & 0xFF);
            if (state == name_escape_2) {
                params.back().first += byte;
                state = in_name;
            } else {
                params.back().second += byte;
                state = in_value;
            }
            return Step::consumed;
        }
        default:
            return Step::error;
    }
}

}  // namespace utility::http::query_params_reader
