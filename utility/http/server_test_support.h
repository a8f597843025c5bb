#pragma once

// A loopback client for the HTTP server tests: the server end of a TCP or
// unix connection is attached to a Server subclass, the client end to a
// Protocol that collects every byte, both driven by the test thread's
// reactor.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "utility/protocol.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"

namespace utility::http::testing {

class Client : public utility::Protocol {
public:
    void on_data(const char* data, std::size_t size) override { received.append(data, size); }
    void on_eof() override { ended = true; }
    // The server closed both directions before the end of input was read.
    void on_hangup() override { ended = true; }

    std::string received;
    bool ended = false;
};

enum class Transport { tcp, unix_socket };

inline std::string transport_name(Transport t) { return t == Transport::tcp ? "tcp" : "unix"; }

inline void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// A connected pair of descriptors over a real listening socket, both
// non-blocking: first the server end, then the client end.
inline std::pair<int, int> connected_pair(Transport transport, const std::string& unix_path) {
    int listener, client;
    if (transport == Transport::tcp) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(listener >= 0, "socket");
        check(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
        check(listen(listener, 1) == 0, "listen");
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        check(unix_path.size() < sizeof address.sun_path, "unix path too long");
        unix_path.copy(address.sun_path, unix_path.size());
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(listener >= 0, "socket");
        unlink(unix_path.c_str());
        check(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
        check(listen(listener, 1) == 0, "listen");
        client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    }
    const int server = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    check(server >= 0, "accept");
    ::close(listener);
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    return {server, client};
}

}  // namespace utility::http::testing
