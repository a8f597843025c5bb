/*
 * Sends file contents with sendfile, one call for each time the connection can take more. Both
 * classes end in send_file_chunk(), which moves offset and remaining forward so that the next call
 * continues there. NamedSendFile adds the opening and closing of the descriptor.
 */
#include "utility/send_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "utility/file_stat.h"
#include "utility/logger.h"
#include "utility/os_error.h"

namespace utility {

static logger::Group log_group("sendfile");

namespace details {

namespace {
// Linux moves at most this much per call anyway.
constexpr int64_t kMaxPerCall = 0x7ffff000;
}  // namespace

// Returns false while bytes are left, with both references already advanced: 5000 remaining and
// 2000 sent leaves 3000. On EAGAIN or EINTR nothing has moved. Since the offset is passed to
// sendfile, the descriptor's own file position stays untouched and several sends can share it.
bool send_file_chunk(int out_fd, int in_fd, off_t& offset, int64_t& remaining, bool detailed_error) {
  if (remaining <= 0) return true;
  const ssize_t sent = sendfile(out_fd, in_fd, &offset, static_cast<size_t>(std::min(remaining, kMaxPerCall)));
  ULOG_DEBUG(log_group) << logger::Key("sent") << sent << logger::Key("of") << remaining << logger::Key("srcfd")
                        << in_fd;
  if (sent < 0) {
    if (errno == EAGAIN || errno == EINTR) return false;
    if (detailed_error) {
      throw OSError(errno, "sendfile writing to fd=" + std::to_string(out_fd) + " from " + std::to_string(in_fd));
    }
    throw OSError(errno, "sendfile");
  }
  if (sent == 0) {
    // The file is shorter than promised (truncated meanwhile): waiting for
    // the next readiness would wait for bytes that never come.
    throw std::runtime_error("sendfile: file fd=" + std::to_string(in_fd) + " ended with " +
                             std::to_string(remaining) + " bytes left to send");
  }
  remaining -= sent;
  return remaining <= 0;
}

int open_for_sending(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OSError(errno, std::string("opening ") + path);
  return fd;
}

}  // namespace details

// An offset past the end gives a negative remaining, which size() reports as 0 and write() treats
// as finished.
SendFile::SendFile(int fd, off_t offset)
    : offset(offset), remaining(static_cast<int64_t>(fstat_fd(fd).st_size) - offset), fd(fd) {}

bool SendFile::write(int out_fd) { return details::send_file_chunk(out_fd, fd, offset, remaining, false); }

NamedSendFile::NamedSendFile(const char* path, off_t offset) : SendFile(details::open_for_sending(path), 0, 0) {
  this->offset = offset;
  // The destructor does not run when this constructor throws, so the descriptor is closed here.
  try {
    remaining = static_cast<int64_t>(fstat_fd(fd).st_size) - offset;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

NamedSendFile::NamedSendFile(const std::string& path, off_t offset) : NamedSendFile(path.c_str(), offset) {}

// The length is not compared with the file; if it reaches past the end, write() throws once the
// bytes run out.
NamedSendFile::NamedSendFile(const char* path, off_t offset, int64_t length)
    : SendFile(details::open_for_sending(path), offset, length) {}

NamedSendFile::NamedSendFile(const std::string& path, off_t offset, int64_t length)
    : NamedSendFile(path.c_str(), offset, length) {}

NamedSendFile::~NamedSendFile() { ::close(fd); }

}  // namespace utility
