/*
 * Opens listening sockets and turns incoming connections into Protocol objects. When the listener
 * is readable, on_read accepts until none is pending and passes each descriptor to accept_one,
 * which gets an object from create, attaches the descriptor and calls on_attach. Accept errors
 * fall into three groups: skip the lost connection, pause the listener for a while, or replace the
 * listening socket. The address and backlog are stored before the first listen because on_error
 * needs them to open the new socket.
 */
#include "utility/stream_factory.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>

#include "utility/logger.h"
#include "utility/os_error.h"
#include "utility/reactor.h"
#include "utility/socket_options.h"

namespace utility {

static logger::Group log_group("factory");

namespace {

constexpr int kThrottleMs = 1000;

[[noreturn]] void fail_step(int error, const char* step, const sockaddr* address, socklen_t length) {
  std::ostringstream text;
  text << step << ' ';
  print_sockaddr(text, address, length);
  throw OSError(error, text.str());
}

// Out of descriptors or memory, or the network itself is down: accepting
// again at once would only spin.
bool calls_for_throttling(int error) {
  switch (error) {
    case ENOMEM:
    case ENFILE:
    case EMFILE:
    case ENOBUFS:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

// The connection that failed went away before we took it; the listener is
// fine and the next pending connection can be accepted.
bool is_transient(int error) { return error == EINTR || error == ECONNABORTED || error == EPROTO; }

}  // namespace

int listen_socket(const sockaddr* address, socklen_t length, int backlog, mode_t unix_mode) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_step(errno, "creating stream socket", address, length);
  auto fail = [fd, address, length](const char* step) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    fail_step(error, step, address, length);
  };
  const int on = 1;
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("setsockopt(SOL_SOCKET, SO_REUSEADDR)");
  if (bind(fd, address, length) != 0) fail("bind");
  // Before listen nobody can connect, so the file is never reachable with
  // looser permissions.
  if (unix_mode != 0 && address->sa_family == AF_UNIX) {
    if (chmod(reinterpret_cast<const sockaddr_un*>(address)->sun_path, unix_mode) != 0) fail("chmod");
  }
  if (::listen(fd, backlog) != 0) fail("listen");
  return fd;
}

// Stops read events for the listener and turns them on again after the delay. New connections
// meanwhile wait in the kernel's backlog. The timer holds a shared_ptr, so the listener outlives
// the wait.
void throttle(const boost::shared_ptr<Protocol>& listener, int milliseconds) {
  Reactor* reactor = Reactor::instance();
  reactor->disable_r(listener);
  reactor->set_timer(
      [listener] {
        // The listener may have been closed during the pause; then there is no descriptor to
        // enable.
        if (listener->fd >= 0) Reactor::instance()->enable_r(listener);
      },
      milliseconds);
}

void StreamFactory::listen(const Address& listen_address, int listen_backlog) {
  address = listen_address;
  backlog = listen_backlog;
  attach(listen_socket(address.sockaddr_ptr(), address.socklen(), backlog, unix_socket_mode));
}

void StreamFactory::on_read() {
  for (;;) {
    Address::Storage peer;
    memset(&peer, 0, sizeof peer);
    // accept4 overwrites the length with the size of the address it stored, so it is set anew for
    // each connection.
    socklen_t peer_length = sizeof peer;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so both flags are
    // requested here.
    const int accepted = accept4(fd, &peer.generic, &peer_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted >= 0) {
      accept_one(accepted, peer, peer_length);
      // Code run for the new connection may have closed this listener; accepting again would then
      // use an invalid descriptor.
      if (fd < 0) return;
      continue;
    }
    const int error = errno;
    if (error == EAGAIN) return;
    if (is_transient(error)) continue;
    if (calls_for_throttling(error)) {
      throttle(shared_from_this(), kThrottleMs);
      ULOG_WARNING(log_group) << logger::Key("errno") << error << logger::Key("message") << strerror(error)
                              << logger::Key("throttling_by") << kThrottleMs;
      return;
    }
    on_error(error);
    return;
  }
}

// Until attach succeeds, this method owns the accepted descriptor and closes it on each failure.
// After that the connection owns it, and a failing on_attach is answered with kill.
void StreamFactory::accept_one(int accepted, const Address::Storage& peer, socklen_t peer_length) {
  boost::shared_ptr<Protocol> connection;
  try {
    connection = create(&peer.generic, peer_length);
  } catch (...) {
    ::close(accepted);
    throw;
  }
  // A null result from create turns the connection down without an error.
  if (!connection) {
    ::close(accepted);
    return;
  }
  if (log_group.enabled(logger::INFO)) {
    logger::Record record(log_group, logger::INFO);
    record.stream() << "accepted" << logger::Key("socket") << accepted << logger::Key("object")
                    << static_cast<const void*>(connection.get()) << logger::Key("addr") << address;
    // A length of 2 covers only the family field, so there is no peer address to print.
    if (peer.generic.sa_family != AF_UNIX && peer_length != 2) {
      record.stream() << logger::Key("peer");
      print_sockaddr(record.stream(), &peer.generic, peer_length);
    }
  }
  try {
    set_linger(accepted, 0, INT_MAX);
    connection->attach(accepted);
  } catch (...) {
    // Not in the reactor's table: nothing else would close it.
    if (connection->fd == accepted) connection->fd = -1;
    ::close(accepted);
    throw;
  }
  try {
    connection->on_attach();
  } catch (...) {
    connection->kill();
    throw;
  }
}

void StreamFactory::on_error(int) {
  const int error = errno;
  ULOG_ERROR(log_group) << logger::Key("errno") << error << logger::Key("message") << strerror(error);
  // Keeps this object alive to the end of the method, whatever references detach gives up.
  boost::shared_ptr<Protocol> self = shared_from_this();
  Reactor::instance()->detach(self);
  ::close(fd);
  // Cleared before the new socket is opened, so that if listen_socket throws, the object does not
  // keep the number of a closed descriptor.
  fd = -1;
  description.clear();
  attach(listen_socket(address.sockaddr_ptr(), address.socklen(), backlog, unix_socket_mode));
}

}  // namespace utility
