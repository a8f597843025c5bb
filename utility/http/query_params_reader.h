#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The name=value&name=value reading that the target parser and the query
// string parser share.
namespace utility::http::query_params_reader {

using Params = std::vector<std::pair<std::string, std::string>>;

// State values; they follow the target parser's own states so that one
// state field can hold either.
enum State : int32_t {
    at_parameter = 100,
    in_name,
    name_escape_1,
    name_escape_2,
    in_value,
    value_escape_1,
    value_escape_2,
};

enum class Step { consumed, hash_in_value, error };

bool is_query_state(int32_t state);

// Reads one byte in one of the states above. "#" inside a value is left to
// the caller, which may start a fragment there.
Step step(int32_t& state, uint16_t& escape, Params& params, unsigned char c);

}  // namespace utility::http::query_params_reader
