/*
 * Builds output names that carry a time stamp and tells local files from other URIs. All rotated
 * names go through one suffix helper. The fresh form also probes the disk until a name is free.
 */
#include "sink/output_names.h"

#include <ctime>
#include <filesystem>

namespace zq::vornik::lumora {

namespace {

std::string with_suffix(const std::string& uri, const std::string& suffix) {
    const std::size_t slash = uri.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    // In "/rec.d/out" the last dot is at 4 and the name starts at 7, so that dot belongs to the
    // directory.
    const std::size_t dot = uri.find_last_of('.');
    // A leading dot ("/rec/.hidden") names the file, it starts no extension.
    if (dot == std::string::npos || dot <= name_start) return uri + suffix;
    return uri.substr(0, dot) + suffix + uri.substr(dot);
}

std::string local_path(const std::string& uri) { return uri.rfind("file:", 0) == 0 ? uri.substr(5) : uri; }

}  // namespace

std::string make_rotated_name(const std::string& uri, std::int64_t seconds) {
    return with_suffix(uri, "_" + std::to_string(seconds));
}

std::string make_rotated_name(const std::string& uri) {
    return make_rotated_name(uri, static_cast<std::int64_t>(std::time(nullptr)));
}

std::string fresh_rotated_name(const std::string& uri) {
    const std::string stamp = "_" + std::to_string(static_cast<std::int64_t>(std::time(nullptr)));
    std::string name = with_suffix(uri, stamp);
    std::error_code ignored;
    // exists() returns false on an error, so a path that cannot be examined ends the loop and its
    // name is returned.
    for (int n = 1; std::filesystem::exists(local_path(name), ignored); ++n) {
        name = with_suffix(uri, stamp + "-" + std::to_string(n));
    }
    return name;
}

bool is_local_file(const std::string& uri) {
    return uri.rfind("/", 0) == 0 || (uri.size() >= 5 && uri.rfind("file:", 0) == 0);
}

}  // namespace zq::vornik::lumora
