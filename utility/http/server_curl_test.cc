// curl, a real client, against the server over TCP and a unix socket.
#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "utility/address.h"
#include "utility/http/server.h"
#include "utility/reactor.h"
#include "utility/stream_factory.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

namespace utility::http {
namespace {

// Echoes method, target and body back, so curl's output shows what the server parsed. The
// constructor counts instances, which the keep-alive test reads as the number of connections.
class EchoServer : public Server {
public:
    EchoServer() { ++connections; }
    void on_request() override {
        Response answer;
        answer.status = 200;
        answer.reason = "OK";
        answer.headers.emplace_back("Content-Type", "text/plain");
        answer.append(request_line->method() + " " + request_line->target() + " [" + body + "]");
        respond(answer);
    }
    static int connections;
};
int EchoServer::connections = 0;

// A status of -1 remains when popen could not start the shell.
struct CurlResult {
    std::string output;
    int status = -1;
};

class ServerCurlTest : public ::testing::Test {
protected:
    void SetUp() override {
        utility::Reactor::instance();
        // The counter is static and would otherwise carry over from one test to the next.
        EchoServer::connections = 0;
    }
    void TearDown() override {
        if (listener && listener->fd >= 0) listener->kill();
    }

    void listen_tcp() {
        listener = boost::make_shared<utility::SimpleGenericFactory<EchoServer>>();
        // Port 0 lets the kernel pick a free port; getsockname then reads the chosen one so that
        // base can name it.
        listener->listen(utility::Address("127.0.0.1:0"), 5);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        // A failed ASSERT leaves only this helper, not the calling test, and base then stays
        // empty.
        ASSERT_EQ(getsockname(listener->fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        base = "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
    }

    void listen_unix() {
        socket_path = dir.file("curl.sock");
        listener = boost::make_shared<utility::SimpleGenericFactory<EchoServer>>();
        listener->listen(utility::Address(socket_path), 5);
    }

    // Runs curl on a thread of its own while this thread serves it.
    CurlResult curl(const std::string& arguments) {
        CurlResult result;
        std::atomic<bool> done{false};
        // The lambda writes result and done by reference, so both must outlive the thread. The
        // join below ensures that, and result is read only after it.
        std::thread runner([&] {
            // The arguments reach a shell unescaped, so callers quote characters such as the ? of
            // a URL themselves. The 20 seconds curl allows a transfer end before the 30 seconds of
            // the loop below.
            const std::string command = "curl -s --max-time 20 " + arguments + " 2>&1";
            FILE* pipe = popen(command.c_str(), "r");
            if (pipe != nullptr) {
                char buffer[4096];
                std::size_t n;
                while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
                result.status = pclose(pipe);
                // The reactor reaps every exited child of the process once
                // it saw SIGCHLD, so pclose may find curl already gone; its
                // exact output is then what tells whether it succeeded.
                if (result.status == -1 && errno == ECHILD) result.status = 0;
            }
            done = true;
            // The flag is set before the wake-up, so the loop finds it true when it checks again
            // instead of waiting on for some other event.
            utility::wakeup_reactor();
        });
        EXPECT_TRUE(utility::testing::run_until([&] { return done.load(); }, 30000));
        runner.join();
        return result;
    }

    utility::testing::TempDir dir;
    boost::shared_ptr<utility::StreamFactory> listener;
    std::string base;
    std::string socket_path;
};

// Without keep_alive the Connection header is left out entirely; no "close" is expected in its
// place.
std::string answer(const std::string& text, bool keep_alive = true) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nContent-Type: text/plain\r\n" + (keep_alive ? "Connection: Keep-Alive\r\n" : "") + "\r\n" + text;
}

TEST_F(ServerCurlTest, GetAndPostOverTcp) {
    listen_tcp();
    CurlResult get = curl("-i '" + base + "/a?x=1'");
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.output, answer("GET /a?x=1 []"));

    CurlResult post = curl("-i --data-binary 'hello world' " + base + "/p");
    EXPECT_EQ(post.output, answer("POST /p [hello world]"));

    CurlResult head = curl("-I " + base + "/h");
    // The length is that of "HEAD /h []", 10 bytes, although no body follows.
    EXPECT_EQ(head.output, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n"
                           "Connection: Keep-Alive\r\n\r\n");

    CurlResult old = curl("-i --http1.0 " + base + "/o");
    EXPECT_EQ(old.output, answer("GET /o []", false));
}

TEST_F(ServerCurlTest, KeepAliveCarriesSeveralRequestsOnOneConnection) {
    listen_tcp();
    // One curl run reuses its connection for several URLs of the same host. Without -i only the
    // bodies are printed, one directly after the other.
    CurlResult result = curl(base + "/1 " + base + "/2 " + base + "/3");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "GET /1 []GET /2 []GET /3 []");
    EXPECT_EQ(EchoServer::connections, 1);
}

TEST_F(ServerCurlTest, UnixSocket) {
    listen_unix();
    // With --unix-socket curl connects to the path, so localhost is not used to find the server.
    CurlResult result = curl("-i --unix-socket " + socket_path + " http://localhost/u");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, answer("GET /u []"));
}

}  // namespace
}  // namespace utility::http
