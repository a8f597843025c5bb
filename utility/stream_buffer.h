#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <streambuf>
#include <vector>

#include "utility/link2.h"
#include "utility/write_callback.h"

namespace utility {

class WriteChunk : public utils::Link2<WriteChunk> {};

// Output that collects formatted text and small writes into 8192-byte
// chunks and sends everything with writev; larger caller memory can be
// added by reference without copying. As a std::streambuf it lets an
// ostream format straight into the connection's output.
//
// The put area always lies in the newest chunk: from pbase() to pptr() are
// the pending bytes not yet described by an entry, from pptr() to epptr()
// the free space. Objects come from a process-wide pool that is not
// thread-safe: create and destroy them on the reactor thread only.
class StreamBuffer : public WriteCallback, public std::streambuf {
 public:
  static constexpr size_t kChunkSize = 8192;
  // Appended pieces up to this size are copied when they fit.
  static constexpr size_t kSmallAppend = 32;

  struct DataChunk : WriteChunk {
    char data[kChunkSize];
  };

  StreamBuffer();
  ~StreamBuffer() override;

  static void* operator new(size_t size);
  static void operator delete(void* pointer, size_t size);

  // Copies the bytes.
  void write(const char* data, size_t size);
  // Refers to the caller's bytes, which must stay alive and unchanged until
  // they are sent or the buffer is destroyed (small pieces are copied).
  void append(const char* data, size_t size);

  bool write(int fd) override;
  size_t size() override;

  std::vector<iovec> iovecs;
  utils::Link2<WriteChunk> chunks;
  // Index of the first entry not completely sent.
  size_t first_chunk = 0;
  // Unsent bytes described by entries from first_chunk on.
  size_t total = 0;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type c) override;

 public:
  // Turns the pending bytes into an entry (merging with a contiguous last
  // entry).
  void flush_pending();

 private:
  void start_chunk();
  bool write_single(int fd);
  bool write_vector(int fd, size_t count);
  void consume(size_t written);
  void finished();
};

}  // namespace utility
