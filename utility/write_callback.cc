/*
 * Sends a byte buffer piece by piece as the descriptor accepts it, and joins neighbouring buffers
 * into one IOVec.
 */
#include "utility/write_callback.h"

#include <errno.h>
#include <unistd.h>

#include "utility/iovec.h"
#include "utility/os_error.h"

namespace utility {

size_t WriteCallback::size() { return 0; }

WriteCallback* WriteCallback::next(WriteCallback*) { return nullptr; }

bool WriteBuffer::write(int fd) {
  const size_t rest = length - offset;
  const ssize_t written = ::write(fd, data + offset, rest);
  if (written < 0) {
    if (errno == EAGAIN || errno == EINTR) return false;
    throw OSError(errno, "write");
  }
  offset += static_cast<size_t>(written);
  // With 10 bytes left and 4 accepted, offset moves on by 4 and the result is false; the next call
  // sends from there.
  return static_cast<size_t>(written) >= rest;
}

WriteCallback* WriteBuffer::next(WriteCallback* following) {
  auto* buffer = dynamic_cast<WriteBuffer*>(following);
  if (buffer == nullptr) return nullptr;
  auto* gathered = new IOVec;
  gathered->add(this);
  gathered->add(buffer);
  return gathered;
}

}  // namespace utility
