#pragma once

#include <string>
#include <string_view>

namespace utility::http {

// Request headers whose values are credentials: log records show
// utility::masked_secret in their place.
bool is_secret_header(std::string_view name);

// A copy of raw head text in which the value of every secret header line
// (folded continuation lines included) is replaced by the mask, and the
// request line's target is masked like a URL.
std::string mask_secret_header_lines(std::string_view head);

}  // namespace utility::http
