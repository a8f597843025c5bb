/*
 * Drives the server through real sockets, once over TCP and once over a unix socket, and compares
 * its answers byte for byte. A test calls connect() for a fresh pair of server and client, writes
 * request bytes straight to the client's descriptor, and then runs the reactor until the expected
 * bytes or the end of the connection arrive. What the server does with a request is set through
 * the static TestServer::handler, and its limits through Server::default_limits(). Limits must be
 * in place before connect(), the handler before the request is served. Both are shared by all
 * connections, so the fixture resets them around the tests.
 */
#include "utility/http/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "utility/http/server_test_support.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"
#include "utility/write_callback.h"

namespace utility::http {
namespace {

using testing::Client;
using testing::Transport;

// Answers every request with what it received, unless a test installs a
// handler of its own.
class TestServer : public Server {
public:
    // Static, so that a test can install it before connect() creates the server object. While it
    // is empty, requests are echoed.
    static std::function<void(TestServer&)> handler;

    // Notes the offset and then passes the piece on, so the base class still handles it as it
    // would without this override.
    void on_body(const char* data, std::size_t length, uint64_t offset) override {
        offsets.push_back(offset);
        Server::on_body(data, length, offset);
    }
    void on_request() override {
        if (handler) {
            handler(*this);
            return;
        }
        echo();
    }
    // Public so that a test which kept a pointer to the server can answer later, from outside
    // on_request.
    void echo() {
        Response answer;
        answer.status = 200;
        answer.reason = "OK";
        answer.headers.emplace_back("Content-Type", "text/plain");
        answer.append(request_line->method() + " " + request_line->target() + " [" + body + "]");
        respond(answer);
    }

    // Grows over the whole connection and is not cleared between requests.
    std::vector<uint64_t> offsets;
};

std::function<void(TestServer&)> TestServer::handler;

// The exact bytes of an echo answer.
std::string echo_answer(const std::string& text, bool keep_alive = true) {
    // Content-Length comes before the answer's own headers and Connection after them; the
    // comparison is exact, so the order matters.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nContent-Type: text/plain\r\n" + (keep_alive ? "Connection: Keep-Alive\r\n" : "") + "\r\n" + text;
}

// Error answers have an empty body and no Connection header, even though the connection closes
// after them.
std::string error_answer(const std::string& status_and_reason) {
    return "HTTP/1.1 " + status_and_reason + "\r\nContent-Length: 0\r\n\r\n";
}

class ServerTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        TestServer::handler = nullptr;
        // default_limits() returns a reference to shared values, so limits lowered by one test
        // would otherwise apply to the next.
        Server::default_limits() = Server::Limits();
        utility::Reactor::instance();
    }
    void TearDown() override {
        // Handlers often capture locals of the test body by reference. Those are gone by now, so
        // the handler must not run again.
        TestServer::handler = nullptr;
        if (client && client->fd >= 0) client->kill();
        if (server && server->fd >= 0) server->kill();
    }

    void connect() {
        // Tests call connect() repeatedly in a loop, so the previous pair is closed before a new
        // one is made.
        if (client && client->fd >= 0) client->kill();
        if (server && server->fd >= 0) server->kill();
        auto [server_fd, client_fd] = testing::connected_pair(GetParam(), dir.path() + "/http.sock");
        server = boost::make_shared<TestServer>();
        server->attach(server_fd);
        client = boost::make_shared<Client>();
        client->attach(client_fd);
    }

    void send(const std::string& bytes) {
        // Writes past the client's protocol object. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return, where SIGPIPE would end the test process. A partial
        // write fails the check too.
        ASSERT_EQ(::send(client->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // Sends the bytes in pieces, letting the server read each before the next.
    void send_in_pieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
        std::size_t from = 0;
        // Cuts are ascending positions in the whole string, not piece lengths: {40, 43, 46} sends
        // bytes 0-39, 40-42, 43-45 and then the rest.
        for (std::size_t cut : cuts) {
            send(bytes.substr(from, cut - from));
            // A stream socket keeps no boundaries between writes, so without this turn of the
            // reactor two pieces could arrive in a single read.
            utility::Reactor::instance()->run();
            from = cut;
        }
        // The last piece is only written; the receive call that follows lets the server read it.
        send(bytes.substr(from));
    }

    // Everything that arrives until `size` bytes are there.
    std::string receive(std::size_t size) {
        // Stops early when the connection ends, so a missing answer shows as a difference and not
        // as a timeout. Bytes beyond size are returned as well and make the caller's comparison
        // fail.
        EXPECT_TRUE(utility::testing::run_until([&] { return client->received.size() >= size || client->ended; }));
        std::string got = client->received;
        client->received.clear();
        return got;
    }

    // Everything that arrives until the server closes the connection.
    std::string receive_until_closed() {
        // Waiting for the end also proves that the server closes and that nothing follows the
        // expected bytes.
        EXPECT_TRUE(utility::testing::run_until([&] { return client->ended; }));
        std::string got = client->received;
        client->received.clear();
        return got;
    }

    // Expects an echo, so a test that installed a handler must clear it first.
    void expect_open_with_another_request() {
        send("GET /again HTTP/1.1\r\n\r\n");
        const std::string expected = echo_answer("GET /again []");
        EXPECT_EQ(receive(expected.size()), expected);
        EXPECT_FALSE(client->ended);
    }

    utility::testing::TempDir dir;
    boost::shared_ptr<TestServer> server;
    boost::shared_ptr<Client> client;
};

TEST_P(ServerTest, AnswersWithExactBytesAndStaysOpenForHttp11) {
    connect();
    send("GET /a?x=1 HTTP/1.1\r\nHost: example\r\n\r\n");
    const std::string expected = echo_answer("GET /a?x=1 []");
    EXPECT_EQ(receive(expected.size()), expected);
    EXPECT_EQ(server->host, "example");
    expect_open_with_another_request();
}

TEST_P(ServerTest, KeepAliveFollowsVersionAndConnectionHeader) {
    struct Case {
        std::string request;
        bool stays_open;
    };
    // HTTP/1.1 stays open unless told otherwise, and "close" wins over "keep-alive" in the same
    // header. Older versions close unless HTTP/1.0 asks for keep-alive.
    const Case cases[] = {
        {"GET /k HTTP/1.1\r\n\r\n", true},
        {"GET /k HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET /k HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false},
        {"GET /k HTTP/1.0\r\n\r\n", false},
        {"GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /k HTTP/0.9\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        connect();
        send(c.request);
        // The flag decides both the expected Connection header and, below, whether the connection
        // must still serve a request.
        const std::string expected = echo_answer("GET /k []", c.stays_open);
        if (c.stays_open) {
            EXPECT_EQ(receive(expected.size()), expected);
            expect_open_with_another_request();
        } else {
            EXPECT_EQ(receive_until_closed(), expected);
        }
    }
}

TEST_P(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    connect();
    // All four go out in one write, so later requests arrive while earlier ones are being served.
    // The two body bytes run straight into the next request line, and the final HTTP/1.0 request
    // makes the server close.
    send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\nPOST /3 HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /4 HTTP/1.0\r\n\r\n");
    const std::string expected = echo_answer("GET /1 []") + echo_answer("GET /2 []") + echo_answer("POST /3 [ab]") +
                                 echo_answer("GET /4 []", false);
    EXPECT_EQ(receive_until_closed(), expected);
}

TEST_P(ServerTest, RequestSplitAtEveryByteGivesTheSameAnswer) {
    const std::string request = "POST /s?q=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody";
    const std::string expected = echo_answer("POST /s?q=1 [body]");
    // Starts at 1 and stops before the full size so that neither piece is empty. The cuts also
    // fall inside the blank line that ends the head and inside the body.
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        SCOPED_TRACE(cut);
        connect();
        send_in_pieces(request, {cut});
        EXPECT_EQ(receive(expected.size()), expected);
    }
}

TEST_P(ServerTest, BodyPiecesReachOnBodyWithTheirOffsets) {
    connect();
    // The head is exactly 40 bytes (18 + 20 + 2), so the first piece carries no body. The body
    // then arrives as 3, 3 and 4 bytes at offsets 0, 3 and 6, with no call for an empty piece in
    // between.
    send_in_pieces("POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", {40, 43, 46});
    const std::string expected = echo_answer("POST /b [0123456789]");
    EXPECT_EQ(receive(expected.size()), expected);
    EXPECT_EQ(server->offsets, (std::vector<uint64_t>{0, 3, 6}));
}

TEST_P(ServerTest, BodyCases) {
    struct Case {
        std::string request;
        std::string answers;
    };
    const Case cases[] = {
        // An empty body completes the request at once.
        {"POST /z HTTP/1.1\r\nContent-Length: 0\r\n\r\n", echo_answer("POST /z []")},
        // Bytes beyond the body are the start of the next request.
        {"PUT /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345GET /n HTTP/1.1\r\n\r\n",
         echo_answer("PUT /p [12345]") + echo_answer("GET /n []")},
        // Methods other than POST and PUT have no body: its bytes are read as a request.
        {"DELETE /d HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz\r\n\r\n",
         echo_answer("DELETE /d []") + error_answer("500 General error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        connect();
        send(c.request);
        EXPECT_EQ(receive(c.answers.size()), c.answers);
    }
}

TEST_P(ServerTest, BodyWithoutLengthEndsWithThePeersSending) {
    connect();
    send("POST /e HTTP/1.1\r\n\r\nuntil the end");
    ::shutdown(client->fd, SHUT_WR);
    // Only the client's sending side was shut, so it can still receive. The answer says Keep-Alive
    // as usual for HTTP/1.1, yet the connection closes because the peer can send no further
    // request.
    EXPECT_EQ(receive_until_closed(), echo_answer("POST /e [until the end]"));
}

TEST_P(ServerTest, HeadGetsTheLengthWithoutTheBody) {
    connect();
    send("HEAD /h HTTP/1.1\r\n\r\n");
    const std::string text = "HEAD /h []";
    std::string expected = echo_answer(text);
    // Cuts the body off the end but leaves its length in the header. Any body byte sent by mistake
    // would spoil the answer to the next request.
    expected.resize(expected.size() - text.size());
    EXPECT_EQ(receive(expected.size()), expected);
    expect_open_with_another_request();
}

TEST_P(ServerTest, RefusedRequestsGetTheirErrorAndTheConnectionCloses) {
    Server::Limits small;
    small.head = 200;
    small.body = 100;
    struct Case {
        std::string request;
        std::string answer;
    };
    // A declared length of 101 is refused without waiting for the body, while a body without
    // length is refused once more than 100 bytes have come. A length too large for 64 bits counts
    // as too large, not as malformed. The 300-byte header never ends, so the head limit must also
    // apply to an unfinished head.
    const Case cases[] = {
        {"GET / HTTP/2.0\r\n\r\n", error_answer("500 General error")},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", error_answer("500 General error")},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         error_answer("501 Not Implemented")},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", error_answer("501 Not Implemented")},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", error_answer("400 Bad Request")},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         error_answer("413 Payload Too Large")},
        {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", error_answer("413 Payload Too Large")},
        {"POST / HTTP/1.1\r\n\r\n" + std::string(101, 'b'), error_answer("413 Payload Too Large")},
        {"GET / HTTP/1.1\r\nX: " + std::string(200, 'h') + "\r\n\r\n",
         error_answer("431 Request Header Fields Too Large")},
        {"GET / HTTP/1.1\r\nX: " + std::string(300, 'h'), error_answer("431 Request Header Fields Too Large")},
        // A request behind a refused one is never answered.
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
         error_answer("400 Bad Request")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Has to precede connect(), because a connection starts with the limits in force when it
        // is created.
        Server::default_limits() = small;
        connect();
        send(c.request);
        EXPECT_EQ(receive_until_closed(), c.answer);
    }
}

TEST_P(ServerTest, LimitsAllowWhatFitsThem) {
    Server::Limits small;
    small.head = 64;
    small.body = 4;
    Server::default_limits() = small;
    connect();
    const std::string head = "POST /l HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    // The fixed parts take 17 + 3 + 4 = 24 bytes, so 40 fill bytes make a head of exactly 64. The
    // limit itself is still allowed.
    const std::string padded = "GET /l HTTP/1.1\r\nX: " + std::string(64 - 24, 'p') + "\r\n\r\n";
    ASSERT_EQ(padded.size(), 64u);
    // Together this is 39 + 4 + 64 = 107 bytes, more than either limit, which shows that the
    // limits apply to each request and not to the connection.
    send(head + "abcd" + padded);
    const std::string expected = echo_answer("POST /l [abcd]") + echo_answer("GET /l []");
    EXPECT_EQ(receive(expected.size()), expected);
}

TEST_P(ServerTest, HandlerExceptionsAreAnsweredAndClose) {
    struct Case {
        std::function<void(TestServer&)> handler;
        std::string request;
        bool half_close;
        std::string answer;
    };
    // An error carries its own code and reason, while other exceptions become a 500. The two
    // half-closed cases have a body without length, so there the handler runs, and throws, only
    // when the input ends.
    const Case cases[] = {
        {[](TestServer&) { throw error(403, "Forbidden"); }, "GET / HTTP/1.1\r\n\r\n", false,
         error_answer("403 Forbidden")},
        {[](TestServer&) { throw std::runtime_error("handler broke"); }, "GET / HTTP/1.1\r\n\r\n", false,
         error_answer("500 General error")},
        {[](TestServer&) { throw std::runtime_error("after the end"); }, "POST / HTTP/1.1\r\n\r\nxy", true,
         error_answer("500 General error")},
        {[](TestServer&) { throw error(404, "Not found"); }, "POST / HTTP/1.1\r\n\r\nxy", true,
         error_answer("404 Not found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        TestServer::handler = c.handler;
        connect();
        send(c.request);
        if (c.half_close) ::shutdown(client->fd, SHUT_WR);
        EXPECT_EQ(receive_until_closed(), c.answer);
    }
}

TEST_P(ServerTest, InputWhileAnsweringIsHeldUpTo8192Bytes) {
    TestServer* held = nullptr;
    // Keeps the pointer and does not answer, so the server remains in its answering state.
    TestServer::handler = [&](TestServer& s) { held = &s; };
    // One pipelined request of exactly 8192 bytes waits behind the first.
    const std::string next = "GET /next HTTP/1.1\r\nX: " + std::string(8192 - 27, 'x') + "\r\n\r\n";
    // The fixed parts are 20 + 3 + 4 = 27 bytes, hence the 27 subtracted from 8192 above.
    ASSERT_EQ(next.size(), 8192u);
    // Reading stops while a request is answered; what the same read event
    // still takes in is held.
    connect();
    send("GET /first HTTP/1.1\r\n\r\n" + next);
    // The answer must not be given before all bytes are held, or part of the second request could
    // be read from the socket in the normal way.
    ASSERT_TRUE(utility::testing::run_until([&] { return server->pending_input_size() == 8192; }));
    // Cleared before echo() because finishing the first answer releases the held request, which
    // would otherwise be kept unanswered as well.
    TestServer::handler = nullptr;
    held->echo();
    const std::string expected = echo_answer("GET /first []") + echo_answer("GET /next []");
    EXPECT_EQ(receive(expected.size()), expected);

    // connect() replaces the server this pointer refers to, so it must not be used beyond this
    // point.
    held = nullptr;
    TestServer::handler = [&](TestServer& s) { held = &s; };
    connect();
    // One byte more, 8193 in all, is too much to hold. The error is then the only answer; the
    // first request gets none.
    send("GET /first HTTP/1.1\r\n\r\n" + next + "!");
    EXPECT_EQ(receive_until_closed(), error_answer("413 Too long"));
}

TEST_P(ServerTest, LateAnswerAfterThePeerLeftIsDropped) {
    TestServer* held = nullptr;
    TestServer::handler = [&](TestServer& s) { held = &s; };
    connect();
    send("GET /late HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(utility::testing::run_until([&] { return held != nullptr; }));
    client->kill();
    // Over TCP the server learns of it only from this answer's failure.
    EXPECT_NO_THROW(held->echo());
    // The fixture's shared pointer keeps the server object alive after its descriptor is closed,
    // so the calls through held below remain valid.
    ASSERT_TRUE(utility::testing::run_until([&] { return server->fd < 0; }));
    EXPECT_NO_THROW(held->echo());
    EXPECT_NO_THROW(held->respond_raw("HTTP/1.1 200 OK\r\n\r\n"));
}

TEST_P(ServerTest, StreamingHandlerMayReadAgainToSeeItsClientLeave) {
    TestServer::handler = [](TestServer& s) {
        const std::string head = "HTTP/1.0 200 Ok\r\n\r\n";
        // Writes around respond, so the request does not count as answered and the server does not
        // go on to the next one.
        s.write(head.data(), head.size());
        // The server stopped reading when it began to answer. Without reading again it would not
        // notice the client's close while it has nothing to write.
        utility::Reactor::instance()->enable_r(s.shared_from_this());
    };
    connect();
    send("GET /stream HTTP/1.1\r\n\r\n");
    EXPECT_EQ(receive(19), "HTTP/1.0 200 Ok\r\n\r\n");
    client->kill();
    EXPECT_TRUE(utility::testing::run_until([&] { return server->fd < 0; }));
}

TEST_P(ServerTest, EndOfInputInsideAHeadOrABodyClosesWithoutAnswer) {
    // The first stops inside a header line, the second after 3 of 9 body bytes.
    for (const std::string partial : {"GET / HTTP/1.1\r\nHo", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"}) {
        SCOPED_TRACE(partial);
        connect();
        send(partial);
        ::shutdown(client->fd, SHUT_WR);
        EXPECT_EQ(receive_until_closed(), "");
    }
}

TEST_P(ServerTest, ResponseHeadersCannotSplitTheAnswer) {
    TestServer::handler = [](TestServer& s) {
        Response answer;
        answer.status = 404;
        answer.reason = "Not\r\nfound";
        // The zero byte is appended separately because a string literal converted to std::string
        // would end at it. Line breaks and zero bytes are removed from values, so the would-be
        // second header stays inside the first one's line.
        answer.headers = {{"X-Lumora-Module", std::string("a\r\nSet-Cookie: evil=1") + '\0' + "x"},
                          {"Bad Name", "v"},
                          {"", "empty"},
                          {"X:Y", "colon"},
                          {"connection", "lower case does not count"}};
        s.respond(answer);
    };
    connect();
    send("GET / HTTP/1.1\r\n\r\n");
    // Headers whose name is empty or contains a space or a colon are left out altogether. The
    // lower-case "connection" is sent, but it does not replace the server's own Connection header.
    const std::string expected =
        "HTTP/1.1 404 Notfound\r\nContent-Length: 0\r\nX-Lumora-Module: aSet-Cookie: evil=1x\r\n"
        "connection: lower case does not count\r\nConnection: Keep-Alive\r\n\r\n";
    EXPECT_EQ(receive(expected.size()), expected);
    TestServer::handler = nullptr;
    expect_open_with_another_request();
}

TEST_P(ServerTest, ConnectionHeaderOfTheAnswerReplacesKeepAlive) {
    // Fills the server's own response object and sends it with the respond() that takes no
    // argument, where other handlers pass in a Response.
    TestServer::handler = [](TestServer& s) {
        s.response().status = 204;
        s.response().reason = "No Content";
        s.response().headers = {{"Connection", "close"}};
        s.respond();
    };
    connect();
    send("GET / HTTP/1.1\r\n\r\n");
    const std::string expected = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(receive(expected.size()), expected);
}

// A body piece that lives elsewhere; counts its own destruction.
class Piece : public utility::WriteBuffer {
public:
    // data and length point into the piece's own text, so text must stay unchanged as long as the
    // piece may still be written.
    Piece(char fill, std::size_t size, int* destroyed) : text(size, fill), destroyed(destroyed) {
        data = text.data();
        length = text.size();
    }
    ~Piece() override { ++*destroyed; }

    std::string text;
    int* destroyed;
};

TEST_P(ServerTest, CallbacksFormTheBodyWhenBodyIsEmpty) {
    int destroyed = 0;
    TestServer::handler = [&](TestServer& s) {
        Response answer;
        answer.status = 200;
        answer.reason = "OK";
        // The handler gives up the pieces here and never deletes them; the counter checks that
        // each is destroyed whether or not its bytes are sent.
        answer.callbacks.push_back(new Piece('a', 100, &destroyed));
        answer.callbacks.push_back(new Piece('b', 50, &destroyed));
        // With a body present the pieces are ignored: the length is 4, not 154.
        if (s.request_line->target() == "/both") answer.append("body");
        s.respond(answer);
        if (s.request_line->target() == "/both") EXPECT_EQ(destroyed, 2);  // only those of the first answer
    };
    connect();
    send("GET /pieces HTTP/1.1\r\n\r\n");
    std::string expected = "HTTP/1.1 200 OK\r\nContent-Length: 150\r\nConnection: Keep-Alive\r\n\r\n" +
                           std::string(100, 'a') + std::string(50, 'b');
    EXPECT_EQ(receive(expected.size()), expected);
    EXPECT_EQ(destroyed, 2);

    send("GET /both HTTP/1.1\r\n\r\n");
    expected = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: Keep-Alive\r\n\r\nbody";
    EXPECT_EQ(receive(expected.size()), expected);
    EXPECT_EQ(destroyed, 4);

    // The length is still the sum of the pieces, 100 + 50 = 150. None of their bytes are sent, yet
    // they are destroyed like the others.
    send("HEAD /pieces HTTP/1.1\r\n\r\n");
    expected = "HTTP/1.1 200 OK\r\nContent-Length: 150\r\nConnection: Keep-Alive\r\n\r\n";
    EXPECT_EQ(receive(expected.size()), expected);
    EXPECT_EQ(destroyed, 6);
}

TEST_P(ServerTest, RawAnswersAreSentAsGiven) {
    // No length or Connection header is added, so the client can tell the end of this answer only
    // by the close, which the HTTP/1.0 request brings about.
    TestServer::handler = [](TestServer& s) { s.respond_raw("HTTP/1.0 200 OK\r\nX: y\r\n\r\nraw"); };
    connect();
    send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(receive_until_closed(), "HTTP/1.0 200 OK\r\nX: y\r\n\r\nraw");
}

TEST_P(ServerTest, ParamsHostAndTargetOfTheRequest) {
    std::vector<std::string> seen;
    TestServer::handler = [&](TestServer& s) {
        // Names are case-sensitive, so "A" finds nothing, and of two values for "a" the first one
        // counts. A "-" stands for a missing parameter.
        seen.push_back(s.param("a").value_or("-") + " " + s.param("A").value_or("-") + " " + s.host + " " +
                       (s.target->segments.empty() ? "" : s.target->segments.back()));
        s.echo();
    };
    connect();
    // The first request has no host at all, the second takes it with its port from the absolute
    // target, and in the third the Host header wins over the target. The HTTP/1.0 request comes
    // last so that the server closes.
    send("GET /p?a=1&a=2 HTTP/1.1\r\n\r\n"
         "GET http://h:8080/x/y HTTP/1.1\r\n\r\n"
         "GET http://h:8080/z HTTP/1.1\r\nHost: named\r\n\r\n"
         "GET /q HTTP/1.0\r\n\r\n");
    receive_until_closed();
    // An empty host leaves two spaces in a row, as in "1 -  p".
    EXPECT_EQ(seen, (std::vector<std::string>{"1 -  p", "- - h:8080 y", "- - named z", "- -  q"}));
}

TEST_P(ServerTest, AnswersAreLoggedOnceSentAndCredentialsAreMasked) {
    const std::string log_path = dir.file("http.log");
    utility::logger::disable_time();
    utility::logger::reopen(log_path.c_str());
    // Lowers the threshold far enough for the four levels checked below to reach the file.
    utility::logger::set_level("http", utility::logger::DEBUG);
    TestServer::handler = [](TestServer& s) {
        if (s.request_line->target() == "/missing") throw error(404, "Not found");
        Response answer;
        answer.status = 200;
        answer.reason = "OK";
        answer.append("fine");
        s.respond(answer);
    };
    connect();
    send("GET /a?token=t0ps3cret&x=1 HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: id=s3ss10n\r\n\r\n"
         "GET /missing HTTP/1.1\r\n\r\n");
    // The thrown 404 closes the connection, so this returns after both requests have been
    // answered.
    receive_until_closed();
    // Buffered records must be in the file before it is read.
    utility::logger::flush();
    // The logger's settings outlive this test, so the level is put back.
    utility::logger::set_level("http", utility::logger::WARNING);

    std::vector<std::string> http_lines;
    for (const auto& line : utility::testing::read_lines(log_path)) {
        // Checked on every line of the log, not only on those of the http channel.
        EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3ss10n"), std::string::npos) << line;
        EXPECT_EQ(line.find("t0ps3cret"), std::string::npos) << line;
        if (line.find("[http]") != std::string::npos) http_lines.push_back(line);
    }
    // Records carry the connection's context between level and message.
    auto find = [&](const std::string& level, const std::string& message) {
        for (const auto& line : http_lines)
            if (line.find("[" + level + "] ") != std::string::npos && line.find(message) != std::string::npos)
                return line;
        return std::string();
    };
    auto ends_in_ms = [](const std::string& line) { return line.size() > 3 && line.substr(line.size() - 3) == "ms]"; };
    // The log writes line breaks as the visible characters \r\n, so a whole request head stays on
    // one line.
    EXPECT_NE(find("DEBUG", " request data: GET /a?token=***&x=1 HTTP/1.1\\r\\nAuthorization: ***\\r\\n"
                   "Cookie: ***\\r\\n\\r\\n"),
              "");
    EXPECT_NE(find("VERBOSE", " GET /a?token=***&x=1 HTTP/1.1 headers={ (Authorization: ***) (Cookie: ***)}"), "");
    // The 4 is the body size of "fine"; the bracket opens the elapsed time, whose value varies, so
    // only its "ms]" ending is checked.
    const std::string ok = find("INFO", " 200 OK GET /a?token=***&x=1 4 [");
    EXPECT_NE(ok, "");
    EXPECT_TRUE(ends_in_ms(ok)) << ok;
    const std::string missing = find("WARNING", " 404 Not found GET /missing 0 [");
    EXPECT_NE(missing, "");
    EXPECT_TRUE(ends_in_ms(missing)) << missing;
}

// Runs every TEST_P above once for each transport and puts the transport's name into the test
// name.
INSTANTIATE_TEST_SUITE_P(Transports, ServerTest, ::testing::Values(Transport::tcp, Transport::unix_socket),
                         [](const auto& info) { return testing::transport_name(info.param); });

}  // namespace
}  // namespace utility::http
