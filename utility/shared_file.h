#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "utility/send_file.h"

namespace utility {

// One open file shared by many concurrent sends (one open per file, not per
// request). Counted through boost::intrusive_ptr; the last release closes it.
class SharedFile {
 public:
  explicit SharedFile(const char* path);
  explicit SharedFile(const std::string& path);
  // Takes over an open descriptor.
  explicit SharedFile(int fd);
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile();

  int fd;
  int64_t size;
  std::atomic<int32_t> references{0};
};

void intrusive_ptr_add_ref(SharedFile* file);
void intrusive_ptr_release(SharedFile* file);

// Sends a byte range of a shared file.
class SharedSendFile : public SendFile {
 public:
  SharedSendFile(const boost::intrusive_ptr<SharedFile>& file, off_t offset, int64_t count)
      : SendFile(file->fd, offset, count), file(file) {}

  boost::intrusive_ptr<SharedFile> file;
};

}  // namespace utility
