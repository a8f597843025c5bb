/*
 * Sends a run of queued byte buffers with few system calls. A buffer absorbed through next becomes
 * one entry in add, and write sends entries from first onwards, returning true once all bytes are
 * out and false when it must be called again. Entries from first on and the owned buffers stay in
 * step, one for one, which lets consume delete the front buffer for each entry it passes.
 */
#include "utility/iovec.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "utility/logger.h"
#include "utility/os_error.h"

namespace utility {

static logger::Group log_group("iovec");

namespace {
// The kernel's limit on entries per writev (IOV_MAX).
constexpr size_t kMaxEntriesPerCall = 1024;
}  // namespace

IOVec::IOVec() { entries.reserve(64); }

// Deleting a buffer unlinks it, so front moves on until the list is empty.
IOVec::~IOVec() {
  while (WriteCallback* buffer = buffers.front()) delete buffer;
}

void IOVec::add(WriteBuffer* buffer) {
  // A full vector drops its sent entries before it would grow: with 64 entries and first at 10, 54
  // remain. Their buffers are already gone, deleted in consume.
  if (entries.size() == entries.capacity() && first > 0) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
    first = 0;
  }
  const size_t length = buffer->length - buffer->offset;
  entries.push_back(iovec{const_cast<char*>(buffer->data + buffer->offset), length});
  buffers.push_back(buffer);
  rest += length;
}

WriteCallback* IOVec::next(WriteCallback* following) {
  auto* buffer = dynamic_cast<WriteBuffer*>(following);
  if (buffer == nullptr) return nullptr;
  add(buffer);
  return this;
}

bool IOVec::write_single(int fd) {
  iovec& entry = entries[first];
  ssize_t written;
  do {
    written = ::write(fd, entry.iov_base, entry.iov_len);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    if (errno == EAGAIN) return false;
    throw OSError(errno, "write");
  }
  const size_t w = static_cast<size_t>(written);
  rest -= w;
  ULOG_DEBUG(log_group) << "writev; bytes_written=" << w;
  entry.iov_len -= w;
  if (entry.iov_len == 0) return true;
  entry.iov_base = static_cast<char*>(entry.iov_base) + w;
  return false;
}

bool IOVec::write(int fd) {
  const size_t pending = entries.size() - first;
  ULOG_DEBUG(log_group) << "queue_size=" << pending << " first_chunk=" << first;
  if (pending == 0) return true;
  if (pending == 1) return write_single(fd);

  size_t count = std::min(pending, kMaxEntriesPerCall);
  ssize_t written;
  for (;;) {
    written = ::writev(fd, &entries[first], static_cast<int>(count));
    if (written >= 0) break;
    if (errno == EINTR || errno == EAGAIN) return false;
    // Too many entries for one call: try fewer before giving up.
    if (errno == EINVAL && count > 1) {
      // Halving goes 8, 4, 2, 1; EINVAL with a single entry is thrown.
      count /= 2;
      ULOG_WARNING(log_group) << "writev" << "errno=EINVAL, iovec_size=" << count;
      continue;
    }
    throw OSError(errno, "writev");
  }
  const size_t w = static_cast<size_t>(written);
  rest -= w;
  ULOG_VERBOSE(log_group) << "writev: iovec_size=" << (entries.size() - first) << " written=" << w << " rest=" << rest;
  // Buffers finished by this last call are left to the destructor.
  if (rest == 0) return true;
  consume(w);
  return false;
}

void IOVec::consume(size_t written) {
  // With entries of 10, 20 and 30 bytes and 25 written, the first is passed and 15 bytes remain,
  // which leaves 5 of the second.
  while (first < entries.size() && written >= entries[first].iov_len) {
    ULOG_DEBUG(log_group) << "writev" << logger::Key("bytes") << written << logger::Key("_offset") << first
                          << logger::Key("iov_len") << entries[first].iov_len;
    written -= entries[first].iov_len;
    ++first;
    delete buffers.front();
  }
  if (first < entries.size()) {
    entries[first].iov_base = static_cast<char*>(entries[first].iov_base) + written;
    entries[first].iov_len -= written;
  }
}

}  // namespace utility
