/*
 * Puts a FIFO at a path and hands out a non-blocking write descriptor for it. The constructor only
 * settles what is at the path: an existing FIFO is kept, another kind of file is unlinked first,
 * and a missing one leads straight to mkfifo. The descriptor comes later from get_fd, which caches
 * it in fd_, where 0 means not opened yet.
 */
#include "support/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "utility/logger.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("ovutils");

// Records flow through the pipe; other local users must not be able to
// read or inject them.
constexpr mode_t kFifoMode = 0660;

}  // namespace

// The bare prefix counts: "pipe:" has 5 characters and matches, "pipe" with 4 does not.
bool is_pipe_url(const std::string& name) { return name.size() > 4 && name.compare(0, 5, "pipe:") == 0; }

OutputFile::OutputFile(const std::string& path) : path_(path) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        // Copied before logging can change errno. ENOENT is the one stat error that leads on to
        // mkfifo.
        const int error = errno;
        if (error != ENOENT) {
            ULOG_WARNING(log_group) << "Pipe creation, stat failed: " << std::strerror(error);
            throw std::runtime_error("stat failed");
        }
    } else if (S_ISFIFO(info.st_mode)) {
        return;
    } else if (::unlink(path_.c_str()) != 0) {
        ULOG_WARNING(log_group) << "Pipe creation, unlink failed: " << std::strerror(errno);
        throw std::runtime_error("unlink failed");
    }
    // The process umask still applies to the mode: under 022 a new FIFO gets 0640.
    if (::mkfifo(path_.c_str(), kFifoMode) != 0) {
        ULOG_WARNING(log_group) << "Can't create pipe " << path_ << ", :" << std::strerror(errno);
        throw std::runtime_error("mkfifo failed");
    }
}

OutputFile::~OutputFile() {
    if (fd_ != 0) ::close(fd_);
}

int OutputFile::get_fd() {
    if (fd_ != 0) return fd_;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        ULOG_WARNING(log_group) << "get_fd, open failed: " << std::strerror(errno);
        throw std::runtime_error("open failed");
    }
    // Stored only after a successful open, so a failed call leaves 0 behind and the next one tries
    // again.
    fd_ = fd;
    return fd_;
}

}  // namespace zq::vornik::lumora
