#include "source/socket_reader.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "messages/channel.h"
#include "messages/control.h"
#include "source/byte_chunk.h"
#include "utility/address.h"
#include "utility/connect.h"
#include "utility/http/url.h"
#include "utility/os_error.h"
#include "utility/protocol.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora {
namespace {

utility::logger::Group log_group("socketreader");

const std::regex& http_address_pattern() {
    static const std::regex pattern("(.*)://(.*)/.*");
    return pattern;
}

// The reader's own handle on standard input: killing a connection closes
// its descriptor, and closing descriptor 0 itself would let the next file
// the process opens take its number, so the next attach would read that file.
int duplicate_standard_input() {
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) throw utility::OSError(errno, "Error duplicating standard input");
    return fd;
}

}  // namespace

namespace details {

std::size_t find_header_end(const char* data, std::size_t size) {
    static constexpr char kEnd[] = "\r\n\r\n";
    const char* found = std::search(data, data + size, kEnd, kEnd + 4);
    return found == data + size ? 0 : static_cast<std::size_t>(found - data) + 4;
}

bool status_is_ok(const std::string& status_line) {
    static const std::regex pattern(R"(HTTP/\d\.\d *(\d{3}).*)");
    std::smatch match;
    return std::regex_match(status_line, match, pattern) && match[1] == "200";
}

utility::Address http_destination(const std::string& address, std::string& host_header) {
    utility::http::Url url;
    url.parse(address.data(), address.data() + address.size(), address.data() + address.size());
    if (url.host.empty()) throw std::runtime_error("no host in " + address);
    // An HTTP URL without a port means the HTTP port, as everywhere else,
    // not a unix socket named after the host.
    const int port = url.port != 0 ? url.port : 80;
    utility::Address destination;
    destination.inet(url.host.c_str(), port);
    host_header = url.port != 0 ? url.host + ":" + std::to_string(url.port) : url.host;
    return destination;
}

}  // namespace details

// One connection attempt. Its reader may be destroyed on another thread
// while the connection still has events queued, so the reader pointer is
// read and cleared under a lock.
class SocketReader::Protocol : public utility::Protocol {
public:
    explicit Protocol(SocketReader* reader) : reader_(reader) {}

    void detach_reader() {
        std::lock_guard lock(mutex_);
        reader_ = nullptr;
    }

    // HTTP mode: the answer header is held back until it has ended, so a
    // status line or header split over several reads is still recognised and
    // never reaches the receivers as data.
    void expect_http_answer() {
        expecting_header_ = true;
        refused_ = false;
        header_.clear();
    }

    void on_read() override {
        boost::intrusive_ptr<ByteChunk> chunk(new ByteChunk(kChunkSize));
        const ssize_t count = read(reinterpret_cast<char*>(chunk->bytes.data()), kChunkSize);
        if (count <= 0) return;
        chunk->bytes.resize(static_cast<std::size_t>(count));
        if (refused_) return;
        if (expecting_header_ && !pass_header(*chunk)) return;

        std::lock_guard lock(mutex_);
        if (reader_ == nullptr) return;
        reader_->send(chunk);
    }

    void on_disconnect() override {
        {
            std::lock_guard lock(mutex_);
            if (reader_ != nullptr) reader_->disconnected();
        }
        if (fd >= 0) kill();
    }

private:
    // True when the chunk holds body bytes to send, past the header (its
    // skip set accordingly).
    bool pass_header(ByteChunk& chunk) {
        const std::size_t before = header_.size();
        header_.append(reinterpret_cast<const char*>(chunk.bytes.data()), chunk.bytes.size());
        const std::size_t end = details::find_header_end(header_.data(), header_.size());
        if (end == 0) {
            if (header_.size() > kMaxHeaderSize) {
                ULOG_WARNING(log_group) << "Answer header longer than " << kMaxHeaderSize << " bytes";
                refused_ = true;
                on_disconnect();
            }
            return false;
        }
        expecting_header_ = false;
        const std::string status_line = header_.substr(0, header_.find("\r\n"));
        header_.clear();
        if (!details::status_is_ok(status_line)) {
            // Nothing of an answer that is not the stream is passed on; the
            // connection ends as any other, by the peer or the time-out.
            refused_ = true;
            return false;
        }
        chunk.skip = end - before;
        return chunk.skip < chunk.bytes.size();
    }

    std::mutex mutex_;
    SocketReader* reader_;
    bool expecting_header_ = false;
    bool refused_ = false;
    std::string header_;
};

SocketReader::SocketReader(std::string address, std::string bind, std::string request,
                           std::int32_t timeout_seconds, bool alive_after_disconnect)
    : connection_(boost::make_shared<Protocol>(this)),
      channel_(new command::ChannelImpl("SocketReader")),
      alive_after_disconnect_(alive_after_disconnect),
      address_(std::move(address)),
      bind_(std::move(bind)),
      request_(std::move(request)),
      timeout_ms_(timeout_seconds * 1000) {
    open();
}

SocketReader::~SocketReader() {
    boost::shared_ptr<Protocol> connection = std::move(connection_);
    if (connection) {
        connection->detach_reader();
        // The socket would otherwise stay open until its peer or its
        // time-out ends it, which with no time-out may be never.
        utility::Reactor::instance()->post([connection] {
            if (connection->fd >= 0) connection->kill();
        });
    }
    utility::Reactor::instance()->cancel_timer(reconnect_timer_);
    stop_worker();
}

void SocketReader::open() {
    const boost::shared_ptr<Protocol> connection = connection_;
    try {
        if (address_.empty()) {
            const int input = duplicate_standard_input();
            try {
                connection->attach(input);
            } catch (...) {
                connection->fd = -1;
                ::close(input);
                throw;
            }
        } else {
            std::smatch parts;
            const bool http = std::regex_match(address_, parts, http_address_pattern()) && parts[1] == "http";
            utility::Address destination;
            std::string host_header;
            std::string target = request_;
            if (http) {
                destination = details::http_destination(address_, host_header);
                target = address_;
                connection->expect_http_answer();
            }
            utility::Address local;
            if (!bind_.empty()) local.parse(bind_);
            if (!http) {
                destination.parse(address_);
                host_header = destination.family() == AF_INET ? destination.to_string() : "localhost";
            }
            if (bind_.empty()) {
                utility::connect(connection, destination);
            } else {
                utility::connect(connection, destination, local);
            }
            // HTTP/1.1 servers refuse a request without a Host header.
            const std::string line = "GET " + target + " HTTP/1.1\r\nHost: " + host_header + "\r\n\r\n";
            connection->write(line.data(), line.size());
        }
    } catch (const std::exception& error) {
        ULOG_WARNING(log_group) << "Socket exception: " << error.what();
    }
    connection->set_inactivity_timeout(timeout_ms_);
}

void SocketReader::disconnected() {
    ULOG_INFO(log_group) << "Disconnect";
    if (!alive_after_disconnect_) {
        send(MessagePtr(new command::StopAll));
        return;
    }
    utility::Reactor* reactor = utility::Reactor::instance();
    reactor->cancel_timer(reconnect_timer_);
    // The timer may be cancelled by a destructor on another thread after it
    // fired, so it reaches the reader only while the reader is still owned.
    const boost::weak_ptr<FilterBase> owner = weak_from_this();
    reconnect_timer_ = reactor->set_timer(
        [owner] {
            if (const auto reader = owner.lock()) static_cast<SocketReader&>(*reader).reopen();
        },
        kReconnectDelayMs);
}

void SocketReader::reopen() {
    ULOG_INFO(log_group) << "Try reopen";
    send(MessagePtr(new command::Stop(channel_)));
    connection_ = boost::make_shared<Protocol>(this);
    open();
}

}  // namespace zq::vornik::lumora
