#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utility::http {

// A URL or request target taken apart: scheme, authority, path (as written
// and as decoded segments), decoded query parameters and fragment. Never
// throws: a byte the grammar does not allow stops the reading and keeps
// what was recorded before it.
struct Url {
    enum Scheme {
        no_scheme = 0,
        http = 1,
        https = 2,
        ftp = 3,
        telnet = 4,
        mailto = 5,
        rtmp = 6,
        rtsp = 7,
        rtp = 8,
        rtcp = 9,
        file = 10,
        other_scheme = 11,
    };

    int32_t state;
    // Where the piece being read began; the text must outlive parse.
    const char* authority_mark = nullptr;
    const char* path_mark = nullptr;
    uint16_t escape = 0;
    std::string path;
    std::vector<std::string> segments;
    uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> params;
    std::string host;
    std::string authority;
    std::string fragment;
    std::string scheme_name;
    int32_t scheme = no_scheme;
    bool trailing_slash = false;
    // Scheme code read but not yet confirmed by the byte after "scheme:".
    int32_t pending_scheme = no_scheme;

    Url();

    // Reads [p, pe); when pe equals eof the text ends there, otherwise more
    // text from the same buffer may follow in a later call.
    void parse(const char* p, const char* pe, const char* eof);
    bool finished() const;
    bool valid() const;

    // Whether every decoded segment can name an entry inside a served
    // directory (see is_safe_path_segment).
    bool has_safe_segments() const;
};

// A decoded path segment that a file server may join to its root: not "..",
// and without "/" or NUL, which decoding can produce from %2F and %00.
bool is_safe_path_segment(std::string_view segment);

}  // namespace utility::http
