#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace utility::testing {

// A program started by a test with its standard output and error on pipes
// (standard input is /dev/null). Reads block: a test waits for what the
// program writes, never for a fixed time. The destructor kills a program
// that is still running.
class ChildProcess {
 public:
  // With `stderr_socket`, standard error is a stream socket, as a service
  // supervisor's journal gives it, instead of a pipe.
  explicit ChildProcess(const std::vector<std::string>& argv, bool stderr_socket = false) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (stderr_socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err) != 0 : pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("standard error channel");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  // Reads standard error until `text` has appeared in it; false when the
  // program closed it first.
  bool wait_for_stderr(const std::string& text) {
    while (err_.find(text) == std::string::npos) {
      if (!read_some()) return err_.find(text) != std::string::npos;
    }
    return true;
  }

  // Reads both pipes to their end and waits for the program; returns its
  // wait status.
  int finish() {
    while (read_some()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

  void signal(int number) { kill(pid_, number); }

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One read from whichever pipe has data; false once both are at their
  // end.
  bool read_some() {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (poll(fds, 2, -1) < 0) return true;
    int* fd_of[2] = {&out_fd_, &err_fd_};
    std::string* text_of[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        text_of[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(*fd_of[i]);
        *fd_of[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
  std::string out_;
  std::string err_;
};

// Runs a program to its end.
struct ProgramResult {
  int status;
  std::string out;
  std::string err;
};

inline ProgramResult run_program(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  int status = child.finish();
  return {status, child.out(), child.err()};
}

}  // namespace utility::testing
