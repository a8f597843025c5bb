#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "utility/write_callback.h"

namespace utility {

// Sends a file to the connection with sendfile(2), continuing where the
// previous write readiness stopped. The descriptor stays the caller's and
// must stay open while the callback lives.
class SendFile : public WriteCallback {
 public:
  // Sends from `offset` to the end of the file.
  SendFile(int fd, off_t offset);

  bool write(int out_fd) override;
  size_t size() override { return remaining > 0 ? static_cast<size_t>(remaining) : 0; }

  off_t offset;
  int64_t remaining;
  int fd;

 protected:
  SendFile(int fd, off_t offset, int64_t remaining) : offset(offset), remaining(remaining), fd(fd) {}
};

// A file the callback opens itself and closes when it is destroyed.
class NamedSendFile : public SendFile {
 public:
  NamedSendFile(const char* path, off_t offset);
  NamedSendFile(const std::string& path, off_t offset);
  NamedSendFile(const char* path, off_t offset, int64_t length);
  NamedSendFile(const std::string& path, off_t offset, int64_t length);
  ~NamedSendFile() override;
};

namespace details {

// One sendfile(2) call for a file send: advances offset and remaining and
// tells whether everything is out. A file that ends before `remaining`
// bytes were sent raises std::runtime_error instead of waiting for ever.
bool send_file_chunk(int out_fd, int in_fd, off_t& offset, int64_t& remaining, bool detailed_error);

// Opens a file read-only, raising OSError "opening <path>".
int open_for_sending(const char* path);

}  // namespace details

}  // namespace utility
