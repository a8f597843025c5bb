#pragma once

#include <string>

namespace utility::logger {

// The process-wide destination of finished log lines.
class AbstractLogger {
 public:
  virtual ~AbstractLogger() = default;
  // Queues one finished line (newline included).
  virtual void write(std::string line) = 0;
  // Sets the log file and asks for it to be opened again.
  virtual void reopen(const std::string& path) = 0;
  // Returns once every line queued before the call has been written.
  virtual void flush() = 0;
};

}  // namespace utility::logger
