#pragma once

// Test-only interposition of write(2) and writev(2) on one chosen
// descriptor: counts the calls, caps how many bytes each call takes (a
// socket with little room) and can fail writev with EINVAL above an entry
// count. Include it from exactly one test source; calls on every other
// descriptor go straight to the C library.

#include <dlfcn.h>
#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace write_shim {

struct State {
  int fd = -1;
  // Bytes one call may take; -1 means no cap. Consumed from `budgets` first.
  long cap = -1;
  std::vector<long> budgets;
  // writev with more entries than this fails with EINVAL; 0 means never.
  int einval_above = 0;
  int write_calls = 0;
  int writev_calls = 0;
  std::vector<int> writev_entries;
};

inline State state;

inline void reset(int fd) {
  state = State();
  state.fd = fd;
}

inline long take_budget() {
  if (!state.budgets.empty()) {
    const long budget = state.budgets.front();
    state.budgets.erase(state.budgets.begin());
    return budget;
  }
  return state.cap;
}

}  // namespace write_shim

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (fd != write_shim::state.fd) return real(fd, data, size);
  ++write_shim::state.write_calls;
  const long budget = write_shim::take_budget();
  if (budget == 0) {
    errno = EAGAIN;
    return -1;
  }
  if (budget > 0) size = std::min(size, static_cast<size_t>(budget));
  return real(fd, data, size);
}

extern "C" ssize_t writev(int fd, const struct iovec* entries, int count) {
  using Writev = ssize_t (*)(int, const struct iovec*, int);
  static Writev real = reinterpret_cast<Writev>(dlsym(RTLD_NEXT, "writev"));
  if (fd != write_shim::state.fd) return real(fd, entries, count);
  ++write_shim::state.writev_calls;
  write_shim::state.writev_entries.push_back(count);
  if (write_shim::state.einval_above > 0 && count > write_shim::state.einval_above) {
    errno = EINVAL;
    return -1;
  }
  const long budget = write_shim::take_budget();
  if (budget == 0) {
    errno = EAGAIN;
    return -1;
  }
  if (budget < 0) return real(fd, entries, count);
  // Keep only as many leading bytes as the budget allows.
  std::vector<struct iovec> limited;
  size_t left = static_cast<size_t>(budget);
  for (int i = 0; i < count && left > 0; ++i) {
    const size_t take = std::min(left, entries[i].iov_len);
    limited.push_back({entries[i].iov_base, take});
    left -= take;
  }
  return real(fd, limited.data(), static_cast<int>(limited.size()));
}
