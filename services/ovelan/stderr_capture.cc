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
// Lives as long as the process; the process ends through _exit, so it is
// never joined.
std::thread* reader_thread = nullptr;

void stderr_reader() {
  FILE* in = fdopen(capture_pipe[0], "r");
  if (in == nullptr) return;
  pump_stderr_lines(in, terminal_fd, [](const char* text) { ULOG_INFO(std_err_group) << text; });
}

}  // namespace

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
  int original = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (original >= 0) utility::logger::reopen(("/proc/self/fd/" + std::to_string(original)).c_str());
  dup2(capture_pipe[1], 2);
  reader_thread = new std::thread(stderr_reader);
}

}  // namespace zq::vornik::lumora::ovelan
