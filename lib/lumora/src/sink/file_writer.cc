#include "sink/file_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "source/descriptor_io.h"
#include "utility/os_error.h"

namespace zq::vornik::lumora {

// The file is truncated: a record stream written over an older, longer one
// would otherwise end in the old stream's bytes, which a reader then takes
// for records.
FileWriter::FileWriter(const std::string& file_name)
    : write_fd_(details::open_retrying(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)),
      owned_fd_(write_fd_),
      target_(file_name) {}

FileWriter::FileWriter(int descriptor)
    : write_fd_(descriptor), owned_fd_(-1), target_(details::descriptor_name(descriptor)) {}

FileWriter::~FileWriter() {
    stop_worker();
    if (owned_fd_ >= 0) ::close(owned_fd_);
}

void FileWriter::handler(const command::DumbData* chunk) {
    const command::Bytes bytes = chunk->data();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(write_fd_, bytes.data() + done, bytes.size() - done);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EAGAIN || errno == EINTR) continue;
        throw utility::OSError(errno, "Error writing to " + target_);
    }
}

}  // namespace zq::vornik::lumora
