/*
 * Opens a non-blocking stream socket, starts the connect and hands the descriptor to a protocol.
 * When the connect finishes at once, on_attach is called directly; otherwise a ConnectingTask goes
 * into the protocol's write queue and calls it once the socket reports success.
 */
#include "utility/connect.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "utility/address.h"
#include "utility/logger.h"
#include "utility/os_error.h"
#include "utility/protocol.h"
#include "utility/socket_options.h"

namespace utility {

static logger::Group log_group("connect");

namespace {

void start(const boost::shared_ptr<Protocol>& protocol, const Address& remote, const Address* local) {
  int fd;
  do {
    fd = socket(remote.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OSError(errno, "creating stream socket");
  // Saves errno first, because close may overwrite it.
  auto fail = [fd](const char* what) {
    const int error = errno;
    ::close(fd);
    throw OSError(error, what);
  };
  // The protocol does not have the descriptor yet, so an exception here must close it.
  try {
    set_linger(fd, 0, INT_MAX);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (local != nullptr) {
    int bound;
    do {
      bound = bind(fd, local->sockaddr_ptr(), remote.socklen());
    } while (bound != 0 && errno == EINTR);
    if (bound != 0) fail("bind");
  }
  int result;
  do {
    result = ::connect(fd, remote.sockaddr_ptr(), remote.socklen());
  } while (result != 0 && errno == EINTR);
  // EINPROGRESS is the normal answer of a non-blocking connect; EALREADY can come from repeating a
  // call that a signal interrupted.
  const bool in_progress = result != 0 && (errno == EINPROGRESS || errno == EALREADY);
  if (result != 0 && !in_progress) fail("connect");

  protocol->attach(fd);
  if (!in_progress) {
    ULOG_NOTICE(log_group) << "connected";
    protocol->on_attach();
    return;
  }
  protocol->queue(new ConnectingTask(protocol));
}

}  // namespace

void connect(const boost::shared_ptr<Protocol>& protocol, const Address& remote) { start(protocol, remote, nullptr); }

void connect(const boost::shared_ptr<Protocol>& protocol, const Address& remote, const Address& local) {
  start(protocol, remote, &local);
}

// Returns true when the task is done and false while the connect is still pending.
bool ConnectingTask::write(int fd) {
  // The strong reference keeps the protocol alive through on_attach.
  boost::shared_ptr<Protocol> alive = weak.lock();
  if (!alive) return true;
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of the background connect, with zero meaning success.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) throw OSError(errno, "getsockopt");
  if (error == EINPROGRESS) return false;
  if (error != 0) throw OSError(error, "getsockopt");
  ULOG_NOTICE(log_group) << "connected";
  alive->on_attach();
  return true;
}

}  // namespace utility
