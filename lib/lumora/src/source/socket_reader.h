#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "filter/filter.h"
#include "messages/from_channel.h"

namespace utility {
class Address;
struct TimerInfo;
}

namespace zq::vornik::lumora {

// Brings a raw byte stream into the pipeline from a TCP or unix-socket
// server, an HTTP server ("http://host[:port]/path") or standard input (an
// empty address), one chunk per read. The connection is set up while the
// reader is constructed and lives on the main reactor thread; a silent
// connection ends after the time-out, and every end either stops the
// pipeline or, with alive_after_disconnect, reconnects 5 seconds later.
class SocketReader : public Filter {
public:
    static constexpr std::size_t kChunkSize = 8192;
    static constexpr int kReconnectDelayMs = 5000;
    // An answer header that has not ended by then is refused.
    static constexpr std::size_t kMaxHeaderSize = 65536;

    SocketReader(std::string address, std::string bind, std::string request, std::int32_t timeout_seconds,
                 bool alive_after_disconnect);
    ~SocketReader() override;

    const std::string& address() const { return address_; }
    const std::string& bind_address() const { return bind_; }
    const std::string& request() const { return request_; }
    int timeout_ms() const { return timeout_ms_; }
    bool alive_after_disconnect() const { return alive_after_disconnect_; }

    class Protocol;

private:
    void open();
    void reopen();
    void disconnected();

    boost::weak_ptr<utility::TimerInfo> reconnect_timer_;
    boost::shared_ptr<Protocol> connection_;
    command::ChannelPtr channel_;
    bool alive_after_disconnect_;
    std::string address_;
    std::string bind_;
    std::string request_;
    int timeout_ms_;
};

namespace details {
// Offset just past the empty line that ends an HTTP answer header, 0 when
// the text holds none.
std::size_t find_header_end(const char* data, std::size_t size);
// Whether an answer's status line reports 200.
bool status_is_ok(const std::string& status_line);
// Where an "http://host[:port]/..." address connects, and the Host header
// naming it; throws when the URL names no host.
utility::Address http_destination(const std::string& address, std::string& host_header);
}  // namespace details

}  // namespace zq::vornik::lumora
