#pragma once

#include <ostream>

namespace utility::http {

// Writes one character at a time in percent-encoded form, for use with a
// standard algorithm over a string:
//   std::for_each(s.begin(), s.end(), PercentEncoder(out));
class PercentEncoder {
public:
    explicit PercentEncoder(std::ostream& out) : out_(&out) {}

    void operator()(char c) const;

private:
    std::ostream* out_;
};

}  // namespace utility::http
