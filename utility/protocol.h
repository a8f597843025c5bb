#pragma once

#include <sys/types.h>

#include <cstddef>
#include <iosfwd>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "utility/link2.h"
#include "utility/logger.h"
#include "utility/write_callback.h"

namespace utility {

struct TimerInfo;

// The base of every object that owns a non-blocking descriptor driven by
// the reactor: connections, listeners, pipes. It reads into `on_data`,
// sends a queue of WriteCallbacks on write readiness, closes gracefully
// (drain, then half-close), notices the peer's end of input and hang-ups,
// tears down at once with `kill`, and can time out idle connections.
//
// Always owned through boost::shared_ptr; everything runs on the reactor's
// thread. Other threads post functions that call into it.
class Protocol : public boost::enable_shared_from_this<Protocol> {
 public:
  static constexpr size_t kReadSize = 2048;

  Protocol();
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;
  // Destroys queued output and cancels the idle timer; does not close fd.
  virtual ~Protocol();

  // The connection is ready (accepted and attached, or connect completed).
  virtual void on_attach();
  // The read loop: reads into on_data until a short read.
  virtual void on_read();
  // Drains the write queue.
  virtual void on_write();
  // Logs the error, then on_disconnect and kill.
  virtual void on_error(int error);
  virtual void on_hangup();
  // The peer finished sending; called before close.
  virtual void on_eof();
  // The idle timer expired: on_disconnect and kill.
  virtual void on_timeout();
  // The connection is going away.
  virtual void on_disconnect();
  virtual void on_data(const char* data, size_t size);
  // The cached one-line description used as log context.
  virtual void print(std::ostream& out);

  // Entries of the reactor's events.
  void pub_on_read();
  void pub_on_hup();
  void pub_on_write();
  // A hang-up that came with readable data: reads what is there first (the
  // last records of a named pipe's writer), then takes the hang-up path.
  void pub_on_hup_after_read();

  // Stores fd and attaches to this thread's reactor for reading.
  void attach(int fd);
  // Takes ownership of the callback and appends it to the output. Once a
  // close is scheduled the callback is destroyed instead. Returns false.
  bool queue(WriteCallback* callback);
  // Queues a copy of the bytes.
  void write(const void* data, size_t size);
  // Queues the caller's bytes by reference; they must stay unchanged until
  // sent. Pieces of up to 32 bytes are copied.
  void append(const void* data, size_t size);
  size_t write_queue_size();
  // Graceful close: waits for queued output, then half-closes.
  void close();
  // Half-close of the sending side.
  void shutdown();
  // Immediate teardown: drops output, detaches and closes fd.
  void kill();
  // One read(2) for subclasses that override on_read; 0 on end of input
  // (after handle_eof), on EAGAIN and on errors (after on_error).
  ssize_t read(char* buffer, size_t size);
  void set_inactivity_timeout(int milliseconds);
  void reset_inactivity_timer();
  void on_idle();
  void handle_eof();

  int fd = -1;
  // Sentinel of the queued output, oldest first.
  utils::Link2<WriteCallback> write_queue;
  struct Flags {
    unsigned eof : 1;
    unsigned hung_up : 1;
    unsigned shut_down : 1;
    unsigned close_scheduled : 1;
  } flags{0, 0, 0, 0};
  std::string description;
  int inactivity_timeout = 0;
  boost::weak_ptr<TimerInfo> idle_timer;

 private:
  // Set while reading ahead of a hang-up: end of input is then left to the
  // hang-up path.
  bool reading_before_hangup_ = false;

  void destroy_queue();
  void drain_queue();
};

// Log context of a connection's event: the prefix, then the connection's
// description (read@0x... fd=12 127.0.0.1:80/127.0.0.1:51000).
class LogScope : public logger::Scope {
 public:
  LogScope(Protocol* connection, const char* prefix) : connection(connection), prefix(prefix) {}
  void print(std::ostream& out) const override;

  Protocol* connection;
  const char* prefix;
};

}  // namespace utility
