#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "utility/write_callback.h"

namespace utility {

class Address;
class Protocol;

// Starts a client connection for `protocol` on a new non-blocking socket and
// attaches it to the calling thread's reactor. The protocol's on_attach runs
// once the connection is established (at once when the connect completes
// immediately); a connect that fails later ends in the protocol's write
// event failure path. Errors before the connect is under way are thrown.
void connect(const boost::shared_ptr<Protocol>& protocol, const Address& remote);
// Binds to `local` first; both addresses must be of one family.
void connect(const boost::shared_ptr<Protocol>& protocol, const Address& remote, const Address& local);

// Completes a connect in progress from the head of the protocol's write
// queue, so data queued after it waits for the connection.
class ConnectingTask : public WriteCallback {
 public:
  explicit ConnectingTask(const boost::shared_ptr<Protocol>& protocol) : protocol(protocol.get()), weak(protocol) {}

  bool write(int fd) override;

  Protocol* protocol;
  boost::weak_ptr<Protocol> weak;
};

}  // namespace utility
