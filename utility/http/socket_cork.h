#pragma once

#include "utility/write_callback.h"

namespace utility::http {

// Queued before an answer's head (on) and after its body (off), so the
// kernel sends head and body in as few full segments as possible.
class SocketCork : public utility::WriteCallback {
public:
    explicit SocketCork(bool on) : on(on) {}

    bool write(int fd) override;

    int on;
};

}  // namespace utility::http
