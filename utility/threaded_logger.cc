/*
 * Callers leave lines and reopen requests under mutex_, and the thread in run() does the log
 * output. Each pass takes the whole queue, switches files if asked, writes with the mutex
 * released, and then adds the batch to written_total_. flush() waits for that count to reach the
 * number queued when it was called. While the writer runs, only it touches fd_, so fd_ needs no
 * mutex.
 */
#include "utility/threaded_logger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "utility/os_error.h"

namespace utility::logger {

namespace {

constexpr size_t kMaxLinesPerWritev = 1024;

// The logger's own troubles can only go to standard error.
void complain(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A failed write to the log ends the whole process through abort, so callers never get an error
// back.
[[noreturn]] void write_failed(const std::string& path, int error) {
  std::ostringstream text;
  text << "writing to log " << path << ": " << Errno(error) << "\n";
  complain(text.str());
  std::abort();
}

void lock_log(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_END;
  lock.l_start = 0;
  lock.l_len = 0;
  while (fcntl(fd, F_SETLKW, &lock) < 0) {
    if (errno == EAGAIN || errno == EINTR) continue;
    throw OSError(errno, "locking log file");
  }
}

void unlock_log(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_END;
  lock.l_start = 0;
  lock.l_len = 0;
  fcntl(fd, F_SETLK, &lock);
}

void write_one(int fd, const std::string& line, const std::string& path) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_failed(path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

void write_group(int fd, const std::string* lines, size_t count, const std::string& path) {
  std::vector<iovec> iov(count);
  for (size_t i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<char*>(lines[i].data());
    iov[i].iov_len = lines[i].size();
  }
  iovec* next = iov.data();
  size_t left = count;
  while (left > 0) {
    ssize_t n = ::writev(fd, next, static_cast<int>(left));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      write_failed(path, errno);
    }
    size_t written = static_cast<size_t>(n);
    // Passes over the buffers that went out whole. With three lines of 5 bytes and a result of 7,
    // the first is passed and the second resumes 2 bytes in with 3 left. An empty line is passed
    // even when written is 0, so it cannot stall the loop.
    while (left > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
}

}  // namespace

// writer_ is declared last in the class, so the other members are ready before run() starts using
// them.
ThreadedLogger::ThreadedLogger() : owner_pid_(getpid()), writer_([this] { run(); }) {}

bool ThreadedLogger::in_forked_child() const { return getpid() != owner_pid_; }

ThreadedLogger::~ThreadedLogger() {
  stop();
  // Still joinable in a forked child, where stop() returns early; destroying a joinable
  // std::thread would call std::terminate.
  if (writer_.joinable()) writer_.detach();
  if (fd_ != 2) ::close(fd_);
}

void ThreadedLogger::write(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(line));
    ++queued_total_;
  }
  wake_.notify_all();
}

void ThreadedLogger::reopen(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    reopen_requested_ = true;
  }
  wake_.notify_all();
}

void ThreadedLogger::flush() {
  if (in_forked_child()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (std::this_thread::get_id() == writer_.get_id()) return;
  uint64_t target = queued_total_;
  // Lines queued after the writer ends are never counted as written, so writer_done_ is what ends
  // the wait for them.
  written_.wait(lock, [&] { return writer_done_ || written_total_ >= target; });
}

void ThreadedLogger::stop() {
  if (in_forked_child()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable() && std::this_thread::get_id() != writer_.get_id()) writer_.join();
}

void ThreadedLogger::open_log_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A failed open leaves fd_ alone, and lines keep going to the previous destination.
  if (fd < 0) {
    std::ostringstream text;
    text << "reopening log file " << path << ": " << Errno(errno) << "\n";
    complain(text.str());
    return;
  }
  if (fd_ != 2) ::close(fd_);
  fd_ = fd;
}

void ThreadedLogger::write_batch(const std::vector<std::string>& batch, const std::string& path) {
  if (batch.empty()) return;
  if (batch.size() == 1) {
    write_one(fd_, batch.front(), path);
    return;
  }
  // A batch of 5000 lines goes out as four groups of 1024 and one of 904.
  for (size_t first = 0; first < batch.size(); first += kMaxLinesPerWritev) {
    write_group(fd_, batch.data() + first, std::min(kMaxLinesPerWritev, batch.size() - first), path);
  }
}

void ThreadedLogger::run() {
  for (;;) {
    std::vector<std::string> batch;
    bool reopen_now;
    bool stop_now;
    std::string path;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return reopen_requested_ || stop_requested_ || !queue_.empty(); });
      // The flags and the queue are taken under one lock. Lines queued before stop() are therefore
      // in the final batch at the latest, and lines still waiting when reopen() was called go to
      // the new file.
      reopen_now = reopen_requested_;
      stop_now = stop_requested_;
      batch.swap(queue_);
      reopen_requested_ = false;
      path = path_;
    }
    if (reopen_now) open_log_file(path);
    lock_log(fd_);
    write_batch(batch, path);
    unlock_log(fd_);
    {
      // Counted only after the write, since flush() takes the count to mean that the lines have
      // gone out.
      std::lock_guard<std::mutex> lock(mutex_);
      written_total_ += batch.size();
      if (stop_now) writer_done_ = true;
    }
    written_.notify_all();
    if (stop_now) return;
  }
}

}  // namespace utility::logger
