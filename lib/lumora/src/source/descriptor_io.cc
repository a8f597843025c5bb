/*
 * Wraps open(2) and supplies descriptor labels for error texts; a returned descriptor is owned by
 * the caller, and mode 0644 counts only when flags create a file.
 */
#include "source/descriptor_io.h"

#include <cerrno>
#include <fcntl.h>

#include "utility/os_error.h"

namespace zq::vornik::lumora::details {

int open_retrying(const std::string& path, int flags) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd >= 0) return fd;
        if (errno == EINTR || errno == EAGAIN) continue;
        throw utility::OSError(errno, "Error opening " + path);
    }
}

std::string descriptor_name(int descriptor) { return "<fd=" + std::to_string(descriptor) + ">"; }

}  // namespace zq::vornik::lumora::details
