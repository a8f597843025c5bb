/*
 * Drives the shared parameter reader over a text that may arrive in several pieces.
 */
#include "utility/http/query_string.h"

#include "utility/http/query_params_reader.h"

namespace utility::http {

namespace reader = query_params_reader;

namespace {
constexpr int32_t error_state = -1;
}

QueryString::QueryString() : state(reader::at_parameter) {}

void QueryString::parse(const char* p, const char* pe, const char*) {
    for (; p != pe && state != error_state; ++p) {
        // "#" counts as an error here too, since a plain parameter list has no fragment.
        if (reader::step(state, escape, params, (unsigned char)*p) != reader::Step::consumed) state = error_state;
    }
}

// "a=" is finished; "a", "a=1&" and "a=%4" are not.
bool QueryString::finished() const { return state == reader::in_value; }

bool QueryString::valid() const { return state != error_state; }

}  // namespace utility::http
