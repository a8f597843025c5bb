#pragma once

#include <netinet/tcp.h>

#include <cstdint>

// Socket option helpers. Each retries EINTR and raises utility::OSError with
// the text "fd=<fd>:<option>"; options that make no sense for the kind of
// descriptor (a unix socket, a pipe) are quietly skipped where noted.
namespace utility {

// Adds O_NONBLOCK to the descriptor's status flags, keeping the others.
void set_nonblocking(int fd);
void set_cloexec(int fd);
// Bytes in the send queue not yet acknowledged; 0 for a non-socket.
int64_t outq_size(int fd);
// All zero for a non-socket.
struct ::tcp_info tcp_info(int fd);
void set_linger(int fd, int on, int seconds);
void set_nodelay(int fd, int on);
// A no-op on unix sockets and pipes.
void set_tcp_cork(int fd, int on);

}  // namespace utility
