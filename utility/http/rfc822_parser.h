#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace utility {

struct RFC822Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct RFC822BadHeader : RFC822Error {
    using RFC822Error::RFC822Error;
};
struct RFC822HeaderWithoutContent : RFC822Error {
    using RFC822Error::RFC822Error;
};

// "<kind>: <" + the input from the offending byte (at most a short quote,
// never past the chunk) + ">".
std::string rfc822_error_text(const char* kind, const char* position, std::size_t remaining);

// Reads a block of "Name: value" lines with folded continuations, ended by
// an empty line, from chunks of any size. Names come out in lower case,
// values without leading blanks and carriage returns, continuation lines
// joined by one blank. Parsing stops right after the empty line so that the
// bytes behind it stay with the caller.
class RFC822Parser {
public:
    enum State : int32_t {
        done = 0,
        line_start = 1,
        in_name = 2,
        before_value = 3,
        value_on_next_line = 4,
        in_value = 5,
        fold_blanks = 6,
        value_line_end = 7,
        after_cr = 8,
        failed = 9,
    };

    RFC822Parser() = default;
    virtual ~RFC822Parser() = default;

    virtual void on_header(const std::string& name, const std::string& value) = 0;
    // Called after the empty line, with state already done; setting state
    // back to line_start here goes on reading a further block.
    virtual void on_headers_end() {}

    // Returns the bytes used: the whole chunk, unless a block ended in it.
    std::size_t parse(const char* data, std::size_t length);
    // Hands on a pending header and ends the block.
    void finish();
    // Hands on a pending header without ending the block.
    void flush();

    std::string name;
    std::string value;
    int32_t state = line_start;
};

}  // namespace utility
