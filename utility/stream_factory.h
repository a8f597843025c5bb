#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "utility/address.h"
#include "utility/protocol.h"

namespace utility {

// A listening socket: its read event accepts every pending connection and
// makes one protocol object for each through `create`. When descriptors or
// memory run out it stops accepting for a second instead of spinning.
class StreamFactory : public Protocol {
 public:
  // Creates the listening socket and attaches it for reading.
  void listen(const Address& address, int backlog);

  // The accept loop.
  void on_read() override;
  // Replaces the listening socket by a new one on the same address.
  void on_error(int error) override;

  // The protocol object for a newly accepted connection; null refuses it.
  virtual boost::shared_ptr<Protocol> create(const sockaddr* peer, socklen_t peer_length) = 0;

  Address address;
  int backlog = 0;

 protected:
  // Permissions given to a unix socket's file before it starts listening;
  // 0 leaves what the process's umask gives.
  mode_t unix_socket_mode = 0;

 private:
  void accept_one(int fd, const Address::Storage& peer, socklen_t peer_length);
};

// The ready-made factory for connection classes that need only a default
// constructor:
//   auto server = boost::make_shared<utility::SimpleGenericFactory<Conn>>();
//   server->listen(utility::Address("tcp:0.0.0.0:8080"), 5);
template <class T>
class SimpleGenericFactory : public StreamFactory {
 public:
  boost::shared_ptr<Protocol> create(const sockaddr*, socklen_t) override { return boost::make_shared<T>(); }
};

// socket, SO_REUSEADDR, bind, (chmod of a unix socket's file when
// unix_mode is non-zero), listen; raises OSError naming the failed step and
// the address.
int listen_socket(const sockaddr* address, socklen_t length, int backlog, mode_t unix_mode = 0);

// Turns the listener's read interest off for `milliseconds`.
void throttle(const boost::shared_ptr<Protocol>& listener, int milliseconds);

}  // namespace utility
