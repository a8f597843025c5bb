/*
 * Queues output as a list of iovec entries and sends them with write or writev. Copied bytes go
 * into the current chunk and stay pending until flush_pending describes them with an entry;
 * appended caller memory gets an entry of its own. Pending bytes must be flushed before a
 * reference is added or a new chunk started, or they would be sent out of order or lost. Sending
 * moves first_chunk and the entry bounds forward, so the next call resumes at the first unsent
 * byte. Chunks stay allocated until the buffer is destroyed.
 */
#include "utility/stream_buffer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <boost/pool/pool.hpp>
#include <cstring>
#include <new>

#include "utility/logger.h"
#include "utility/os_error.h"

namespace utility {

static logger::Group log_group("writecallback");

namespace {

// Linux refuses a writev with more than 1024 entries with EINVAL. A longer queue is sent over
// several calls.
constexpr size_t kMaxEntriesPerCall = 1024;
// Consumed entries are compacted away only after this many, so a long send
// does not shift the array on every call.
constexpr size_t kCompactAfter = 255;

boost::pool<>& buffer_pool() {
  // Never destroyed: buffers may die during static destruction.
  static boost::pool<>* pool = new boost::pool<>(sizeof(StreamBuffer), 32);
  return *pool;
}

}  // namespace

// Pool slots fit exactly one StreamBuffer. A derived class of another size uses the global heap,
// and operator delete makes the same choice from the size it receives.
void* StreamBuffer::operator new(size_t size) {
  if (size != sizeof(StreamBuffer)) return ::operator new(size);
  void* slot = buffer_pool().malloc();
  if (slot == nullptr) throw std::bad_alloc();
  return slot;
}

void StreamBuffer::operator delete(void* pointer, size_t size) {
  if (pointer == nullptr) return;
  if (size != sizeof(StreamBuffer)) {
    ::operator delete(pointer);
    return;
  }
  buffer_pool().free(pointer);
}

StreamBuffer::StreamBuffer() {
  iovecs.reserve(kMaxEntriesPerCall);
  start_chunk();
}

// The loop relies on a deleted chunk unlinking itself from the list, so that front() moves on to
// the next one.
StreamBuffer::~StreamBuffer() {
  while (WriteChunk* chunk = chunks.front()) delete static_cast<DataChunk*>(chunk);
}

void StreamBuffer::start_chunk() {
  auto* chunk = new DataChunk;
  chunks.push_back(chunk);
  setp(chunk->data, chunk->data + kChunkSize);
}

void StreamBuffer::flush_pending() {
  char* start = pbase();
  char* end = pptr();
  if (start == end) return;
  const size_t count = static_cast<size_t>(end - start);
  if (!iovecs.empty()) {
    // If the pending bytes start where the last entry ends, that entry grows instead. This still
    // works after a partial send, which moves an entry's start but not its end.
    iovec& last = iovecs.back();
    if (static_cast<char*>(last.iov_base) + last.iov_len == start) {
      last.iov_len += count;
      total += count;
      // Moving pbase up to the end of the described bytes keeps them from being counted or queued
      // twice.
      setp(end, epptr());
      return;
    }
  }
  iovecs.push_back(iovec{start, count});
  total += count;
  setp(end, epptr());
}

void StreamBuffer::write(const char* data, size_t size) {
  while (size > 0) {
    // A new chunk is started only when another byte needs room, so a write that exactly fills a
    // chunk leaves it full.
    if (pptr() == epptr()) {
      flush_pending();
      start_chunk();
    }
    const size_t room = static_cast<size_t>(epptr() - pptr());
    const size_t now = std::min(room, size);
    std::memcpy(pptr(), data, now);
    // pbump takes an int; the cast cannot overflow because now is at most kChunkSize.
    pbump(static_cast<int>(now));
    data += now;
    size -= now;
  }
}

void StreamBuffer::append(const char* data, size_t size) {
  if (size == 0) return;
  if (size <= kSmallAppend && static_cast<size_t>(epptr() - pptr()) >= size) {
    write(data, size);
    return;
  }
  // Bytes written earlier must get their entry before the reference, or they would be sent after
  // it.
  flush_pending();
  iovecs.push_back(iovec{const_cast<char*>(data), size});
  total += size;
}

std::streamsize StreamBuffer::xsputn(const char* data, std::streamsize size) {
  write(data, static_cast<size_t>(size));
  return size;
}

StreamBuffer::int_type StreamBuffer::overflow(int_type c) {
  // An eof argument carries no character to store, so this only reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  flush_pending();
  start_chunk();
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

size_t StreamBuffer::size() { return static_cast<size_t>(pptr() - pbase()) + total; }

// Returns true once nothing is left to send. False means bytes remain, either because the
// descriptor would block or because the call took only part of them.
bool StreamBuffer::write(int fd) {
  flush_pending();
  const size_t count = iovecs.size() - first_chunk;
  if (count == 0) return true;
  ULOG_DEBUG(log_group) << logger::Key("queue_size") << count << logger::Key("first_chunk") << first_chunk;
  // A lone entry needs no vector, so plain write is used.
  if (count == 1) return write_single(fd);
  return write_vector(fd, count);
}

bool StreamBuffer::write_single(int fd) {
  iovec& entry = iovecs[first_chunk];
  ssize_t written;
  for (;;) {
    written = ::write(fd, entry.iov_base, entry.iov_len);
    if (written >= 0) break;
    if (errno == EAGAIN) {
      ULOG_DEBUG(log_group) << logger::Key("errno") << "EAGAIN";
      return false;
    }
    if (errno != EINTR) throw OSError(errno, "write");
    ULOG_NOTICE(log_group) << logger::Key("errno") << errno;
  }
  const size_t w = static_cast<size_t>(written);
  total -= w;
  ULOG_DEBUG(log_group) << logger::Key("bytes_written") << w;
  entry.iov_len -= w;
  if (entry.iov_len == 0) {
    finished();
    return true;
  }
  entry.iov_base = static_cast<char*>(entry.iov_base) + w;
  return false;
}

bool StreamBuffer::write_vector(int fd, size_t count) {
  size_t n = std::min(count, kMaxEntriesPerCall);
  ssize_t written;
  for (;;) {
    written = ::writev(fd, &iovecs[first_chunk], static_cast<int>(n));
    if (written >= 0) break;
    const int error = errno;
    if (error == EAGAIN) {
      ULOG_DEBUG(log_group) << logger::Key("errno") << "EAGAIN";
      return false;
    }
    if (error == EINTR) {
      ULOG_NOTICE(log_group) << logger::Key("errno") << error;
      continue;
    }
    // Too many entries for one call: halve them before giving up.
    if (error == EINVAL) {
      // From 1024 this tries 512, 256 and so on down to 1; a failure with a single entry makes n 0
      // and raises the error.
      n /= 2;
      if (n == 0) throw OSError(error, "writev");
      ULOG_WARNING(log_group) << "writev" << logger::Key("errno") << error << logger::Key("iovec_size") << n;
      continue;
    }
    throw OSError(error, "writev");
  }
  const size_t w = static_cast<size_t>(written);
  total -= w;
  ULOG_DEBUG(log_group) << logger::Key("bytes_written") << w;
  ULOG_VERBOSE(log_group) << "writev" << logger::Key("iovec_size") << count << logger::Key("bytes") << w
                          << logger::Key("total") << total;
  // Tests the bytes left, not the entries passed: with more than 1024 entries a call can send all
  // it was given and still leave some queued.
  if (total == 0) {
    finished();
    return true;
  }
  consume(w);
  return false;
}

// Everything described so far is out; bytes written afterwards start a
// fresh entry instead of extending a sent one.
void StreamBuffer::finished() {
  iovecs.clear();
  first_chunk = 0;
}

void StreamBuffer::consume(size_t written) {
  // With two entries of 100 bytes and 150 written, the first is skipped and the second is left
  // with its last 50 bytes.
  while (first_chunk < iovecs.size() && written >= iovecs[first_chunk].iov_len) {
    ULOG_DEBUG(log_group) << "writev" << logger::Key("bytes") << written << logger::Key("_first_chunk") << first_chunk
                          << logger::Key("iov_len") << iovecs[first_chunk].iov_len;
    written -= iovecs[first_chunk].iov_len;
    ++first_chunk;
  }
  if (first_chunk < iovecs.size()) {
    iovec& entry = iovecs[first_chunk];
    entry.iov_base = static_cast<char*>(entry.iov_base) + written;
    entry.iov_len -= written;
  }
  // If a call sends 1024 of 1100 entries completely, those 1024 are erased and 76 stay, with
  // first_chunk back at 0.
  if (first_chunk > kCompactAfter) {
    iovecs.erase(iovecs.begin(), iovecs.begin() + static_cast<std::ptrdiff_t>(first_chunk));
    first_chunk = 0;
  }
}

}  // namespace utility
