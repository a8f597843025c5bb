#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>

#include <boost/shared_ptr.hpp>

#include "utility/protocol.h"
#include "utility/stream_factory.h"

namespace utility::logger {

// The logger control socket: one LogProto per accepted connection. Only
// local peers may connect: on TCP a loopback address, on a unix socket (a
// file of mode 0600) a process of our own user or root.
class LogProtoFactory : public StreamFactory {
 public:
  LogProtoFactory();
  boost::shared_ptr<Protocol> create(const sockaddr* peer, socklen_t peer_length) override;
};

// The line protocol of the control socket: GET name, GETALL, GETDEFAULT,
// SET name digit, SETDEFAULT digit, REOPEN path; keywords in any case,
// lines ended by "\n" or "\r\n". Each request is answered in order; a
// request may arrive in pieces.
class LogProto : public Protocol {
 public:
  // Longest request (or skipped bad line) kept between reads.
  static constexpr size_t kMaxPending = 10240;

  void on_attach() override;
  void on_data(const char* data, size_t size) override;

 private:
  void answer(const std::string& line);

  // The bytes of the request now being read, not yet ended by "\n".
  std::string pending_;
};

}  // namespace utility::logger
