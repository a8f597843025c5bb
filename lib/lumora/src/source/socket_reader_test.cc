#include "source/socket_reader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "messages/channel.h"
#include "utility/address.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"

namespace zq::vornik::lumora {
namespace {

using utility::testing::run_until;

// A loopback TCP listener driven from the test thread between reactor
// iterations, so the order of what each side sees is fixed.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        hang_up();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

    // Accepts the reader's connection and reads its request up to the empty
    // line, running the reactor meanwhile.
    std::string accept_request() {
        hang_up();
        EXPECT_TRUE(run_until([&] {
            if (peer_ < 0) peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (peer_ < 0) return false;
            char buffer[1024];
            const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
            if (n > 0) request_.append(buffer, static_cast<std::size_t>(n));
            return request_.find("\r\n\r\n") != std::string::npos;
        }));
        return request_;
    }

    bool accept_only() {
        hang_up();
        return run_until([&] {
            peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return peer_ >= 0;
        });
    }

    // Sends one piece and lets the reactor take it in with one read.
    void send_piece(const std::string& piece) {
        ASSERT_EQ(::send(peer_, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
        utility::Reactor::instance()->run();
    }

    void hang_up() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
        request_.clear();
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
    std::string request_;
};

struct Seen {
    std::vector<std::string> chunks;
    int stops = 0;
    int stop_alls = 0;
};

Seen summarize(const std::vector<MessagePtr>& messages) {
    Seen seen;
    for (const MessagePtr& message : messages) {
        if (const auto* chunk = dynamic_cast<const command::DumbData*>(message.get())) {
            const auto data = chunk->data();
            seen.chunks.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
        } else if (const auto* stop = dynamic_cast<const command::Stop*>(message.get())) {
            EXPECT_EQ(stop->channel()->name(), "SocketReader");
            ++seen.stops;
        } else if (dynamic_cast<const command::StopAll*>(message.get())) {
            ++seen.stop_alls;
        }
    }
    return seen;
}

// Keeps what the reader sends, on the sending thread: the reactor's, which
// is the test's own, so a check after a reactor iteration sees it all.
class Collector {
public:
    std::vector<MessagePtr> seen() const { return seen_; }
    void add(const MessageBase* message) { seen_.emplace_back(message); }

private:
    std::vector<MessagePtr> seen_;
};

bool has_stop_all(const Collector& collector) { return summarize(collector.seen()).stop_alls > 0; }

struct Reader {
    Reader(const std::string& address, const std::string& request, int timeout, bool alive)
        : recorder(std::make_shared<Collector>()),
          reader(boost::make_shared<SocketReader>(address, "", request, timeout, alive)) {
        reader->output_signal().connect([collector = recorder](const MessageBase* message) { collector->add(message); });
    }
    std::shared_ptr<Collector> recorder;
    boost::shared_ptr<SocketReader> reader;
};

TEST(SocketReaderTest, HttpAnswersReachTheReceiversWithoutTheirHeader) {
    struct Case {
        const char* label;
        std::vector<std::string> pieces;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"all in one read", {"HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\nBODY", "MORE"}, {"BODY", "MORE"}},
        {"status line split", {"HTT", "P/1.1 200 OK\r\n\r\nbody"}, {"body"}},
        {"empty line split", {"HTTP/1.0 200 OK\r\nA: b\r", "\n\r\nbody1", "body2"}, {"body1", "body2"}},
        {"exactly the header", {"HTTP/1.1 200 OK\r\n\r\n", "body"}, {"body"}},
        {"longer code", {"HTTP/1.1 2000 Odd\r\n\r\nx"}, {"x"}},
        {"not found", {"HTTP/1.1 404 Not Found\r\n\r\nnope", "more"}, {}},
        {"split refusal", {"HTTP/1.1 5", "03 Busy\r\n\r\n", "later"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackServer server;
        const std::string address = "http://" + server.host_port() + "/live/stream?x=1";
        Reader reader(address, "ignored", 15, false);
        EXPECT_EQ(server.accept_request(),
                  "GET " + address + " HTTP/1.1\r\nHost: " + server.host_port() + "\r\n\r\n");
        for (const std::string& piece : c.pieces) server.send_piece(piece);
        server.hang_up();
        ASSERT_TRUE(run_until([&] { return has_stop_all(*reader.recorder); }));
        const Seen seen = summarize(reader.recorder->seen());
        std::string joined, expected;
        for (const auto& chunk : seen.chunks) joined += chunk;
        for (const auto& chunk : c.chunks) expected += chunk;
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(seen.stop_alls, 1);
    }
}

TEST(SocketReaderTest, APlainAddressSendsTheRequestAndPassesEverythingOn) {
    LoopbackServer server;
    Reader reader(server.host_port(), "", 15, false);
    EXPECT_EQ(server.accept_request(), "GET  HTTP/1.1\r\nHost: " + server.host_port() + "\r\n\r\n");
    server.send_piece("HTTP/1.1 200 OK\r\n\r\nx");
    server.hang_up();
    ASSERT_TRUE(run_until([&] { return has_stop_all(*reader.recorder); }));
    const Seen seen = summarize(reader.recorder->seen());
    ASSERT_EQ(seen.chunks.size(), 1u);
    EXPECT_EQ(seen.chunks[0], "HTTP/1.1 200 OK\r\n\r\nx");
}

TEST(SocketReaderTest, AnHttpUrlWithoutAPortMeansPort80) {
    struct Case {
        std::string address;
        int port;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1/path", 80, "127.0.0.1"},
        {"http://127.0.0.1:8080/path", 8080, "127.0.0.1:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string host;
        const utility::Address destination = details::http_destination(c.address, host);
        ASSERT_EQ(destination.family(), AF_INET);
        EXPECT_EQ(ntohs(destination.storage.in.sin_port), c.port);
        EXPECT_EQ(host, c.host);
    }
}

TEST(SocketReaderTest, ASilentConnectionEndsAfterTheTimeOut) {
    LoopbackServer server;
    Reader reader(server.host_port(), "/x", 1, false);
    server.accept_request();
    ASSERT_TRUE(run_until([&] { return has_stop_all(*reader.recorder); }));
    EXPECT_TRUE(summarize(reader.recorder->seen()).chunks.empty());
}

TEST(SocketReaderTest, ReconnectsAfterTheServerCloses) {
    LoopbackServer server;
    Reader reader(server.host_port(), "/x", 15, true);
    server.accept_request();
    server.send_piece("first");
    server.hang_up();
    // The second connection comes after the fixed reconnection delay.
    EXPECT_NE(server.accept_request(), "");
    server.send_piece("second");
    ASSERT_TRUE(run_until([&] { return summarize(reader.recorder->seen()).chunks.size() == 2; }));
    const Seen seen = summarize(reader.recorder->seen());
    EXPECT_EQ(seen.chunks, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(seen.stops, 1);
    EXPECT_EQ(seen.stop_alls, 0);
    // The Stop of the ended connection comes before the new connection's data.
    const auto messages = reader.recorder->seen();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(dynamic_cast<const command::Stop*>(messages[1].get()));
}

TEST(SocketReaderTest, StandardInputIsReadAndStaysOpenAfterItEnds) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved_input = ::dup(0);
    ASSERT_EQ(::dup2(fds[0], 0), 0);
    ::close(fds[0]);
    {
        Reader reader("", "", 15, false);
        ASSERT_EQ(::write(fds[1], "hello", 5), 5);
        ASSERT_TRUE(run_until([&] { return !reader.recorder->seen().empty(); }));
        ::close(fds[1]);
        ASSERT_TRUE(run_until([&] { return has_stop_all(*reader.recorder); }));
        EXPECT_EQ(summarize(reader.recorder->seen()).chunks, std::vector<std::string>{"hello"});
        // Descriptor 0 still names the process's standard input, so no file
        // opened later can take its number.
        EXPECT_NE(::fcntl(0, F_GETFD), -1);
    }
    ::dup2(saved_input, 0);
    ::close(saved_input);
}

}  // namespace
}  // namespace zq::vornik::lumora
