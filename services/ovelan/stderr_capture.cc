#include "stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "utility/logger.h"

namespace zq::vornik::lumora::ovelan {

namespace {

utility::logger::Group std_err_group("std_err");

int capture_pipe[2] = {-1, -1};
int terminal_fd = -1;
// Where standard error went before the capture.
int original_stderr = -1;
// Lives as long as the process; the process ends through _exit, so it is
// never joined.
std::thread* reader_thread = nullptr;

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void stderr_reader() {
  FILE* in = fdopen(capture_pipe[0], "r");
  if (in == nullptr) return;
  const std::string pid = std::to_string(getpid());
  pump_stderr_lines(in, terminal_fd, [&pid](const char* text) {
    // The log writer could not be moved off descriptor 2 (a socket cannot
    // be opened again by path): its records arrive here and go on to where
    // standard error went, instead of being logged once more, and again.
    if (original_stderr >= 0 && is_own_log_record(text, pid)) {
      write_all(original_stderr, std::string(text) + "\n");
      return;
    }
    ULOG_INFO(std_err_group) << text;
  });
}

}  // namespace

bool is_own_log_record(const char* text, const std::string& pid) {
  // "[time] [pid] [group] ...": the time is the first bracket, the process
  // id the second.
  if (text[0] != '[') return false;
  const char* close = std::strchr(text, ']');
  if (close == nullptr || close - text > 40) return false;
  const std::string expected = "] [" + pid + "] [";
  return std::strncmp(close, expected.c_str(), expected.size()) == 0;
}

void pump_stderr_lines(FILE* in, int terminal_fd, const std::function<void(const char* text)>& line) {
  std::unique_ptr<char[]> buffer(new char[1024]);
  while (!feof(in)) {
    if (fgets(buffer.get(), 1023, in) == nullptr) break;
    size_t length = std::strlen(buffer.get());
    if (terminal_fd != -1) {
      ssize_t ignored = write(terminal_fd, buffer.get(), length);
      (void)ignored;
    }
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) --length;
    buffer[length] = '\0';
    line(buffer.get());
  }
}

void start_stderr_capture() {
  if (pipe(capture_pipe) != 0) {
    perror("pipe");
    return;
  }
  if (isatty(2)) terminal_fd = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  // The log writer goes on writing where standard error went before; were
  // it left on descriptor 2, every captured line would be logged, written
  // to the pipe and captured again without end.
  original_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (original_stderr >= 0) utility::logger::reopen(("/proc/self/fd/" + std::to_string(original_stderr)).c_str());
  dup2(capture_pipe[1], 2);
  reader_thread = new std::thread(stderr_reader);
}

}  // namespace zq::vornik::lumora::ovelan
