/*
 * Runs the life of one descriptor from the reactor's events: the pub_on_ functions take each
 * event, call the overridable hooks and end the connection when one of them throws. Input goes
 * from read(2) to on_data, and its end goes through handle_eof to close. Output goes through
 * queue, which turns write events on when the queue stops being empty; on_write sends the entries
 * and turns the events off once it has drained them. close waits for that queue, shutdown ends the
 * sending side and kill releases the descriptor. After a kill fd is -1, which tells loops still on
 * the stack to stop.
 */
#include "utility/protocol.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/weak_ptr.hpp>
#include <ostream>
#include <sstream>

#include "utility/address.h"
#include "utility/os_error.h"
#include "utility/reactor.h"
#include "utility/stream_buffer.h"

namespace utility {

static logger::Group log_group("protocol");

void LogScope::print(std::ostream& out) const {
  out << prefix;
  connection->print(out);
}

Protocol::Protocol() = default;

// kill cannot be used here: it needs shared_from_this, which fails once the last owner is gone.
Protocol::~Protocol() {
  destroy_queue();
  if (!idle_timer.expired()) Reactor::instance()->cancel_timer(idle_timer);
}

// Relies on a callback leaving the list when it is deleted; otherwise front would return the same
// pointer again.
void Protocol::destroy_queue() {
  while (WriteCallback* callback = write_queue.front()) delete callback;
}

void Protocol::on_attach() {}
void Protocol::on_hangup() {}
void Protocol::on_eof() {}
void Protocol::on_disconnect() {}
void Protocol::on_data(const char*, size_t) {}

void Protocol::on_error(int error) {
  ULOG_WARNING(log_group) << Errno(error);
  on_disconnect();
  kill();
}

void Protocol::on_timeout() {
  // Cleared first, so that nothing called from here on can arm the timer again.
  inactivity_timeout = 0;
  on_disconnect();
  kill();
}

// 4106 waiting bytes arrive as 2048, 2048 and 10, and the short read ends the loop without another
// system call. After exactly 2048 the loop reads once more and normally ends on EAGAIN.
void Protocol::on_read() {
  char buffer[kReadSize];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ULOG_DEBUG(log_group) << count << " bytes read";
    if (count > 0) {
      on_data(buffer, static_cast<size_t>(count));
      // A full buffer means more may be waiting; a killed connection has
      // nothing more to read.
      if (static_cast<size_t>(count) == sizeof buffer && fd >= 0) continue;
      return;
    }
    if (count == 0) {
      // Before a hang-up the end of input is left to pub_on_hup; handling it here as well would
      // run on_eof and close first.
      if (!reading_before_hangup_) handle_eof();
      return;
    }
    if (errno == EAGAIN || errno == EINTR || errno == EINPROGRESS) return;
    on_error(errno);
    return;
  }
}

ssize_t Protocol::read(char* buffer, size_t size) {
  const ssize_t count = ::read(fd, buffer, size);
  ULOG_DEBUG(log_group) << count << " bytes read";
  if (count > 0) return count;
  if (count == 0) {
    if (!reading_before_hangup_) handle_eof();
    return 0;
  }
  if (errno != EAGAIN && errno != EINTR && errno != EINPROGRESS) on_error(errno);
  return 0;
}

void Protocol::on_write() {
  // A callback may cause the last outside owner to let go, so this reference keeps the object
  // alive until the loop is done.
  boost::shared_ptr<Protocol> self = shared_from_this();
  while (WriteCallback* taken = write_queue.front()) {
    // Taken off the list before it runs: a kill from inside write empties the queue and must not
    // delete the callback in use.
    taken->unlink();
    try {
      // Lets the entry absorb those behind it, so that they go out in one write. Null means the
      // two stay separate. The front is looked at again after each merge, so next has to take the
      // absorbed entry off the queue.
      while (WriteCallback* following = write_queue.front()) {
        WriteCallback* merged = taken->next(following);
        if (merged == nullptr) break;
        taken = merged;
      }
      // False means that output is left over. The entry returns to the front to keep the bytes in
      // order, and write events stay on so that the next one resumes here.
      if (!taken->write(fd)) {
        write_queue.push_front(taken);
        return;
      }
    } catch (...) {
      // The entry is in no list at this point, so destroy_queue would not find it.
      delete taken;
      throw;
    }
    delete taken;
    // A callback's completion (a finished connect) may have killed us.
    if (fd < 0) return;
  }
  // Reached only with an empty queue; queue turns write events on again with the next first entry.
  Reactor::instance()->disable_w(self);
}

void Protocol::pub_on_read() {
  LogScope scope(this, "read@");
  ULOG_DEBUG(log_group) << "read event";
  try {
    boost::shared_ptr<Protocol> self = shared_from_this();
    // Restarted before on_read, because on_read may kill the connection and a later restart would
    // arm a timer for a dead one.
    reset_inactivity_timer();
    on_read();
  } catch (const std::exception& e) {
    ULOG_ERROR(log_group) << "pub_on_read" << logger::Key("what") << e.what();
    kill();
  } catch (...) {
    ULOG_ERROR(log_group) << "pub_on_read" << logger::Key("what") << "@#$%^!";
    kill();
  }
}

void Protocol::pub_on_hup() {
  LogScope scope(this, "hup@");
  ULOG_NOTICE(log_group) << "hangup event";
  try {
    boost::shared_ptr<Protocol> self = shared_from_this();
    // Set before the hooks run, so that a close called from on_hangup does not wait for queued
    // output.
    flags.hung_up = 1;
    on_hangup();
    on_disconnect();
    kill();
  } catch (const std::exception& e) {
    ULOG_ERROR(log_group) << "pub_on_hup" << logger::Key("what") << e.what();
    kill();
  } catch (...) {
    ULOG_ERROR(log_group) << "pub_on_hup" << logger::Key("what") << "@#$%^!";
    kill();
  }
}

void Protocol::pub_on_hup_after_read() {
  boost::shared_ptr<Protocol> self = shared_from_this();
  reading_before_hangup_ = true;
  pub_on_read();
  reading_before_hangup_ = false;
  // Reading may already have killed the connection, and then there is no hang-up left to report.
  if (fd >= 0) pub_on_hup();
}

void Protocol::pub_on_write() {
  LogScope scope(this, "write@");
  ULOG_DEBUG(log_group) << "write event";
  try {
    reset_inactivity_timer();
    boost::shared_ptr<Protocol> self = shared_from_this();
    on_write();
    // Second half of a close that found output waiting: the queue is now drained, so the sending
    // side can end.
    if (flags.close_scheduled && write_queue.empty()) shutdown();
  } catch (const OSError& e) {
    ULOG_ERROR(log_group) << "pub_on_write" << logger::Key("what") << e.what();
    // The peer no longer reads, so this takes the hang-up path and its hooks run. kill alone, used
    // for other errors, calls no hooks.
    if (e.errno_value == EPIPE) {
      pub_on_hup();
    } else {
      kill();
    }
  } catch (const std::exception& e) {
    ULOG_ERROR(log_group) << "pub_on_write" << logger::Key("what") << e.what();
    kill();
  } catch (...) {
    ULOG_ERROR(log_group) << "pub_on_write" << logger::Key("what") << "@#$%^!";
    kill();
  }
}

void Protocol::attach(int new_fd) {
  boost::shared_ptr<Protocol> self = shared_from_this();
  fd = new_fd;
  Reactor::instance()->attach(self, true, false);
}

bool Protocol::queue(WriteCallback* callback) {
  if (callback == nullptr) return false;
  if (flags.close_scheduled) {
    delete callback;
    return false;
  }
  callback->unlink();
  // Read before the push, since only the change from empty to non-empty has to turn write events
  // on.
  const bool was_empty = write_queue.empty();
  write_queue.push_back(callback);
  if (was_empty) {
    boost::shared_ptr<Protocol> self = shared_from_this();
    Reactor::instance()->enable_w(self);
    ULOG_DEBUG(log_group) << "enable_w";
  }
  ULOG_DEBUG(log_group) << logger::Key("queued_callback") << static_cast<const void*>(callback);
  return false;
}

// The newest queued callback when it is a stream buffer still taking bytes;
// otherwise a new one is queued (or null once a close is scheduled).
static StreamBuffer* newest_stream_buffer(Protocol& protocol) {
  if (auto* newest = dynamic_cast<StreamBuffer*>(protocol.write_queue.back())) return newest;
  // Checked before allocating: queue would delete the new buffer, and the caller would then write
  // into freed memory.
  if (protocol.flags.close_scheduled) return nullptr;
  auto* buffer = new StreamBuffer;
  protocol.queue(buffer);
  return buffer;
}

// Bytes are dropped without notice when no buffer is to be had, which happens once a close is
// scheduled and the newest entry is not a stream buffer.
void Protocol::write(const void* data, size_t size) {
  if (StreamBuffer* buffer = newest_stream_buffer(*this)) buffer->write(static_cast<const char*>(data), size);
}

void Protocol::append(const void* data, size_t size) {
  if (StreamBuffer* buffer = newest_stream_buffer(*this)) buffer->append(static_cast<const char*>(data), size);
}

size_t Protocol::write_queue_size() {
  size_t sum = 0;
  for (WriteCallback* callback = write_queue.front(); callback != nullptr; callback = write_queue.after(callback)) {
    sum += callback->size();
  }
  ULOG_VERBOSE(log_group) << logger::Key("write_queue_size") << sum;
  return sum;
}

// With output waiting this only sets a flag, and pub_on_write calls shutdown after the last entry.
// After a hang-up there is no point in waiting.
void Protocol::close() {
  if (flags.hung_up || write_queue.empty()) {
    on_disconnect();
    shutdown();
  } else if (!flags.shut_down) {
    flags.close_scheduled = 1;
    ULOG_DEBUG(log_group) << "close scheduled";
  }
}

void Protocol::shutdown() {
  flags.shut_down = 1;
  // The peer's side has ended too, so nothing is left to keep the descriptor for. Otherwise
  // reading goes on, and a later end of input comes back here through handle_eof and close.
  if (flags.eof || flags.hung_up) {
    ULOG_DEBUG(log_group) << "half_closed, invoking kill";
    kill();
    return;
  }
  while (::shutdown(fd, SHUT_WR) != 0) {
    const int error = errno;
    ULOG_DEBUG(log_group) << "shutdown: " << Errno(error);
    if (error == EINTR) continue;
    // A descriptor that is no connected socket has no sending side to end, so it is torn down
    // whole.
    if (error == ENOTSOCK || error == ENOTCONN) {
      kill();
      return;
    }
    throw OSError(error, "shutdown");
  }
}

void Protocol::kill() {
  boost::shared_ptr<Protocol> self = shared_from_this();
  // Done before the fd check, so that output queued after an earlier kill is freed as well.
  destroy_queue();
  if (fd == -1) {
    ULOG_VERBOSE(log_group) << "kill called twice";
    return;
  }
  // Detached while the number still belongs to this connection; after close the system may give it
  // to another descriptor.
  Reactor::instance()->detach(self);
  while (::shutdown(fd, SHUT_RDWR) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != ENOTSOCK && error != ENOTCONN) {
      ULOG_WARNING(log_group) << "shutdown(" << fd << "): " << Errno(error);
    }
    break;
  }
  // Retrying close on EINTR is wrong on Linux, where the descriptor is
  // released either way; a retry could close a descriptor reused meanwhile.
  if (::close(fd) == 0) {
    ULOG_NOTICE(log_group) << logger::Key("fd_closed") << fd;
  } else {
    ULOG_ERROR(log_group) << "close:" << logger::Key("fd") << fd << " " << Errno(errno);
  }
  fd = -1;
}

void Protocol::set_inactivity_timeout(int milliseconds) {
  if (milliseconds == inactivity_timeout) return;
  inactivity_timeout = milliseconds;
  reset_inactivity_timer();
}

void Protocol::reset_inactivity_timer() {
  if (inactivity_timeout == 0) return;
  Reactor* reactor = Reactor::instance();
  if (!idle_timer.expired()) reactor->cancel_timer(idle_timer);
  // The timer holds only a weak reference, so an armed timer does not keep a connection alive, and
  // firing after its destruction does nothing.
  boost::weak_ptr<Protocol> weak = shared_from_this();
  idle_timer = reactor->set_timer(
      [weak] {
        if (boost::shared_ptr<Protocol> self = weak.lock()) self->on_idle();
      },
      inactivity_timeout);
}

void Protocol::on_idle() {
  ULOG_NOTICE(log_group) << "idle: fd=" << fd;
  on_timeout();
}

void Protocol::handle_eof() {
  ULOG_NOTICE(log_group) << logger::Key("status") << "eof";
  boost::shared_ptr<Protocol> self = shared_from_this();
  // A descriptor at end of input stays readable, so read events are turned off. The eof flag must
  // be set before close, as it makes shutdown kill instead of half-closing.
  Reactor::instance()->disable_r(self);
  flags.eof = 1;
  on_eof();
  close();
}

void Protocol::print(std::ostream& out) {
  if (!description.empty()) {
    out << description;
    return;
  }
  // Not cached, so that a description with the real descriptor and addresses can still be built
  // after attach. Once cached, the text outlives kill and keeps identifying the connection in the
  // log.
  if (fd == -1) {
    out << static_cast<const void*>(this) << " fd=" << -1;
    return;
  }
  std::ostringstream text;
  text << static_cast<const void*>(this) << " fd=" << fd;
  Address::Storage local;
  socklen_t length = sizeof local;
  if (getsockname(fd, &local.generic, &length) == 0) {
    text << ' ';
    print_sockaddr(text, &local.generic, length);
    Address::Storage peer;
    // getsockname overwrote the length with the size of the local address, so it is set back to
    // the full storage.
    length = sizeof peer;
    if (getpeername(fd, &peer.generic, &length) == 0) {
      text << '/';
      print_sockaddr(text, &peer.generic, length);
    }
  }
  description = text.str();
  out << description;
}

}  // namespace utility
