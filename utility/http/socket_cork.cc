/*
 * Sets or clears a descriptor's TCP cork, writing no bytes itself.
 */
#include "utility/http/socket_cork.h"

#include "utility/socket_options.h"

namespace utility::http {

bool SocketCork::write(int fd) {
    utility::set_tcp_cork(fd, on ? 1 : 0);
    return true;
}

}  // namespace utility::http
