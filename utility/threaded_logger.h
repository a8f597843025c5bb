#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utility/abstract_logger.h"

namespace utility::logger {

// Producers only append to a queue under the mutex; one writer thread takes
// everything queued at once and appends it to standard error or the log
// file, holding an fcntl write lock so that several processes sharing one
// file never interleave their batches.
class ThreadedLogger : public AbstractLogger {
 public:
  ThreadedLogger();
  ~ThreadedLogger() override;

  void write(std::string line) override;
  void reopen(const std::string& path) override;
  void flush() override;

  // Writes what is queued, ends the writer and joins it. Lines queued
  // afterwards are kept but never written. Safe to call more than once.
  void stop();

  // A child made by fork has no writer thread: flush and stop must neither
  // wait for it nor join it there.
  bool in_forked_child() const;

 private:
  void run();
  void open_log_file(const std::string& path);
  void write_batch(const std::vector<std::string>& batch, const std::string& path);

  int fd_ = 2;
  std::string path_;
  std::vector<std::string> queue_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  bool reopen_requested_ = false;
  bool stop_requested_ = false;
  bool writer_done_ = false;
  uint64_t queued_total_ = 0;
  uint64_t written_total_ = 0;
  const int owner_pid_;
  std::thread writer_;
};

}  // namespace utility::logger
