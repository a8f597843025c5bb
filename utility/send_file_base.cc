/*
 * Sends a range of a file whose descriptor is shared: each send holds a reference to the FdInfo,
 * so the file stays open until the last one is gone.
 */
#include "utility/send_file_base.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "utility/file_stat.h"
#include "utility/logger.h"
#include "utility/send_file.h"

namespace utility {

static logger::Group log_group("sendfile");

FdInfo::FdInfo(int fd) : fd(fd), size(0) {
  try {
    size = static_cast<int64_t>(fstat_fd(fd).st_size);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

FdInfo::~FdInfo() {
  if (::close(fd) != 0) {
    ULOG_ERROR(log_group) << "closing fd=" << fd << " errno=" << errno;
  }
}

SendFileBase::SendFileBase(const boost::shared_ptr<FdInfo>& info, int64_t offset, uint64_t length)
    : info(info), fd(info->fd), offset(offset) {
  // Clamped at 0, because a negative value would turn into a huge unsigned one. Size 300000,
  // offset 299990 and length 1000 give 10.
  const int64_t left_in_file = std::max<int64_t>(0, info->size - offset);
  remaining = std::min<uint64_t>(length, static_cast<uint64_t>(left_in_file));
}

bool SendFileBase::write(int out_fd) {
  // Works on copies in the types send_file_chunk() takes; if it throws, the members keep their old
  // values.
  off_t position = offset;
  int64_t left = static_cast<int64_t>(remaining);
  const bool done = details::send_file_chunk(out_fd, fd, position, left, true);
  offset = position;
  remaining = static_cast<uint64_t>(std::max<int64_t>(0, left));
  return done;
}

}  // namespace utility
