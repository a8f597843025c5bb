#pragma once

#include <sys/uio.h>

#include <vector>

#include "utility/write_callback.h"

namespace utility {

// Consecutive byte buffers of a write queue gathered into one piece of
// output sent with writev, so one write readiness sends as much as the
// socket takes in few system calls. It owns the buffers it gathered and
// destroys each one as soon as its bytes are out.
class IOVec : public WriteCallback {
 public:
  IOVec();
  ~IOVec() override;

  // Takes the buffer out of whatever list holds it; its unsent tail becomes
  // the next entry.
  void add(WriteBuffer* buffer);

  bool write(int fd) override;
  size_t size() override { return rest; }
  WriteCallback* next(WriteCallback* following) override;

  std::vector<iovec> entries;
  // Index of the first entry not completely sent.
  size_t first = 0;
  // Unsent bytes over all entries.
  size_t rest = 0;
  // The gathered buffers, in entry order; the front one belongs to `first`.
  utils::Link2<WriteCallback> buffers;

 private:
  bool write_single(int fd);
  void consume(size_t written);
};

}  // namespace utility
