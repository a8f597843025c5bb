#pragma once

#include <cstddef>

#include "utility/link2.h"

namespace utility {

// One piece of a connection's queued output. The connection calls `write`
// on each write readiness until it reports that nothing remains; the queue
// owns its callbacks and destroys each one once it is finished.
class WriteCallback : public utils::Link2<WriteCallback> {
 public:
  WriteCallback() = default;
  ~WriteCallback() override = default;

  // Pushes as much as the descriptor takes without blocking. True when
  // nothing remains; false to be called again on the next write readiness.
  // A real failure raises utility::OSError.
  virtual bool write(int fd) = 0;
  // Bytes still to send.
  virtual size_t size();
  // Asked with the queued callback that follows this one: may absorb both
  // into one callback that it returns to be sent in their place (taking
  // them out of the queue and owning them); null means no merging.
  virtual WriteCallback* next(WriteCallback* following);
};

// Bytes that live elsewhere, sent as they are. Subclasses set `data` and
// `length` and keep the bytes alive and unchanged while the buffer lives.
class WriteBuffer : public WriteCallback {
 public:
  WriteBuffer() = default;
  WriteBuffer(const char* data, size_t length) : data(data), length(length) {}

  bool write(int fd) override;
  size_t size() override { return length - offset; }
  // Consecutive byte buffers go out together through one IOVec.
  WriteCallback* next(WriteCallback* following) override;

  const char* data = nullptr;
  size_t length = 0;
  size_t offset = 0;
};

// The base of buffers over constant bytes whose owner the subclass keeps a
// reference to.
class ConstBuffer : public WriteBuffer {
 public:
  using WriteBuffer::WriteBuffer;
};

}  // namespace utility
