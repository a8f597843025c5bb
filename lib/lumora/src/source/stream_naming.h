#pragma once

#include <cstdint>
#include <string>

struct AVDictionary;

namespace zq::vornik::lumora {

// What a stream name template is filled from.
struct StreamNameValues {
    std::string channel;
    std::string filter_name;
    // "v", "a", "d" or "s".
    std::string type_letter;
    std::int32_t number = 0;
    std::int32_t stream_id = 0;
    // The stream's metadata, looked up by "{{stream.KEY}}" (any letter case).
    const AVDictionary* stream_metadata = nullptr;
    // Set when the stream belongs to an accepted program.
    bool in_program = false;
    std::int32_t program_id = 0;
    const AVDictionary* program_metadata = nullptr;
    // An input with programs names the streams of no accepted program
    // "not_used".
    bool input_has_programs = false;
};

inline constexpr const char* kUnusedStreamName = "not_used";

std::string expand_stream_name(const std::string& name_template, const StreamNameValues& values);

}  // namespace zq::vornik::lumora
