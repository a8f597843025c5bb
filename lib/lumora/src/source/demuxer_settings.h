#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

namespace zq::vornik::lumora {

// What an input demuxer is built from. The restarting demuxer keeps one and
// copies it for every inner demuxer it opens.
struct DemuxerSettings {
    explicit DemuxerSettings(std::string uri) : uri(std::move(uri)) {}

    std::string uri;
    // "{{channel}}", "{{name}}", "{{type}}", "{{#}}", "{{stream_id}}",
    // "{{program_id}}", "{{program.KEY}}" and "{{stream.KEY}}" are replaced.
    std::string stream_name_template = "{{name}}.{{type}}.{{#}}";
    // Unset or empty: the channel is named by the uri.
    std::optional<std::string> channel_name;
    // Longest time the open phase or one read may block; 0 waits for ever.
    std::int32_t timeout_ms = 0;
    bool loop = false;
    bool shift = false;
    bool realtime = false;
    // Programs to keep when the input has programs; empty keeps all.
    std::unordered_set<std::int32_t> programs;
};

}  // namespace zq::vornik::lumora
