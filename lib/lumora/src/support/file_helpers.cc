/*
 * Turns bytes into hex text and creates directories with a given owner. Directory creation tries
 * the full path first and climbs to the parent only when that is missing, then creates and chowns
 * on the way back down. System call failures surface as utility::OSError.
 */
#include "support/file_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "utility/logger.h"
#include "utility/os_error.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("ovutils");

constexpr mode_t kDirectoryMode = 0775;

}  // namespace

std::string to_hex(const void* bytes, std::int32_t count) {
    if (!bytes || count <= 0) return {};
    static const char digits[] = "0123456789abcdef";
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string text(static_cast<std::size_t>(count) * 2, '0');
    for (std::int32_t i = 0; i < count; ++i) {
        // High half first: the byte 0xaf becomes "af". Reading through unsigned char keeps both
        // indices within 0 to 15.
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return text;
}

void chown_path(const std::string& path, std::uint32_t uid, std::uint32_t gid) {
    while (::chown(path.c_str(), uid, gid) != 0) {
        const int error = errno;
        if (error == EINTR || error == EAGAIN) continue;
        char text[512];
        // The ids are printed in octal, so uid 1000 appears as 1750; a long path is cut to fit the
        // buffer.
        std::snprintf(text, sizeof text, "chown(\"%s\", %0o, %0o) failed", path.c_str(), uid, gid);
        throw utility::OSError(error, text);
    }
    ULOG_DEBUG(log_group) << "chown " << path << " uid=" << uid << " gid=" << gid;
}

void make_directories(const std::filesystem::path& path, std::uint32_t uid, std::uint32_t gid) {
    if (::mkdir(path.c_str(), kDirectoryMode) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            // A path with no parent part cannot be climbed any further.
            const std::filesystem::path parent = path.parent_path();
            // The parent is empty for a relative name such as "a", and "/" is its own parent.
            if (parent.empty() || parent == path)
                throw utility::OSError(error, "creating " + path.string());
            make_directories(parent, uid, gid);
            // EEXIST is accepted because another process may have created the directory since the
            // first attempt.
            if (::mkdir(path.c_str(), kDirectoryMode) != 0 && errno != EEXIST)
                throw utility::OSError(errno, "creating " + path.string());
        } else if (error != EEXIST) {
            throw utility::OSError(error, "creating " + path.string());
        }
    }
    chown_path(path.string(), uid, gid);
}

}  // namespace zq::vornik::lumora
