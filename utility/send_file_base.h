#pragma once

#include <sys/types.h>

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "utility/write_callback.h"

namespace utility {

// An open descriptor and its size, shared through boost::shared_ptr; the
// last owner closes it.
class FdInfo {
 public:
  // Takes over fd.
  explicit FdInfo(int fd);
  FdInfo(const FdInfo&) = delete;
  FdInfo& operator=(const FdInfo&) = delete;
  ~FdInfo();

  int fd;
  int64_t size;
};

// Sends part of a file shared through FdInfo.
class SendFileBase : public WriteCallback {
 public:
  // Sends at most `length` bytes from `offset`, never past the recorded end.
  SendFileBase(const boost::shared_ptr<FdInfo>& info, int64_t offset, uint64_t length);

  bool write(int out_fd) override;
  size_t size() override { return static_cast<size_t>(remaining); }

  boost::shared_ptr<FdInfo> info;
  int fd;
  int64_t offset;
  uint64_t remaining;
};

}  // namespace utility
