/*
 * Encodes one byte per call and keeps no state between calls, so "/" (0x2F) becomes %2F.
 */
#include "utility/http/percent_encoder.h"

#include <string_view>

namespace utility::http {

void PercentEncoder::operator()(char c) const {
    // Unsigned, so bytes from 0x80 up give valid digit indexes below.
    const unsigned char byte = c;
    static constexpr std::string_view reserved = " $&+,/:;=?@";
    const bool printable = byte >= 0x20 && byte <= 0x7E;
    if (!printable || reserved.find(c) != std::string_view::npos) {
        static constexpr char digits[] = "0123456789ABCDEF";
        *out_ << '%' << digits[byte >> 4] << digits[byte & 0xF];
    } else {
        *out_ << c;
    }
}

}  // namespace utility::http
