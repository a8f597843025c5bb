/*
 * Checks SimpleHttpClient first without a connection, through its URL split, form encoding and
 * request texts, and then over real loopback sockets. Most of those tests give a LoopbackPeer a
 * session, usually from answer_with, that plays the server while get() or post() blocks the test.
 * The session writes into a string the test owns, so that string is declared before the peer, and
 * tests that compare it call join() first. Later tests cover broken replies, deadlines, refused
 * connections and failed lookups, and the last one reads the log file.
 */
#include "utility/http/simple_http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>
#include <string>

#include "utility/http/testing/loopback_peer.h"
#include "utility/http/testing/request_texts.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace {

using utility::http::SimpleHttpClient;
using utility::http::testing::expected_get;
using utility::http::testing::expected_post;
using utility::http::testing::LoopbackPeer;
using utility::http::testing::read_bytes;
using utility::http::testing::read_request;
using utility::http::testing::read_to_end;
using utility::http::testing::write_in_pieces;
using Socket = LoopbackPeer::Socket;
using boost::system::system_error;
using namespace std::chrono_literals;

// It announces no length, so only the end of the connection marks its end.
const std::string ok_reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthe body";

// Reads a request, answers, ends its sending side and keeps reading until
// the client closes, so `request` holds every byte the client sent, bytes
// behind the announced body included.
LoopbackPeer::Session answer_with(const std::string& reply, std::string& request,
                                  std::size_t piece = 1 << 20) {
  // reply and piece are copied into the session, while request is held by reference and must
  // outlive it. Ending the sending side gives the client its end of file; without that, client and
  // peer would wait for each other until the client's reply deadline.
  return [&request, reply, piece](Socket& socket) {
    request = read_request(socket);
    write_in_pieces(socket, reply, piece);
    socket.shutdown(Socket::shutdown_send);
    request += read_to_end(socket);
  };
}

// Deadlines short enough for tests that wait them out.
SimpleHttpClient::Limits quick_limits() {
  SimpleHttpClient::Limits limits;
  limits.connect_timeout = 300ms;
  limits.handshake_timeout = 300ms;
  limits.reply_timeout = 300ms;
  return limits;
}

TEST(SimpleHttpClientUrl, SplitsHostAndPortOutOfTheUrl) {
  struct Case {
    const char* url;
    const char* host;
    const char* service;
    bool https;
    const char* host_value;
  } cases[] = {
      {"http://keys.example", "keys.example", "http", false, "keys.example"},
      {"http://keys.example/", "keys.example", "http", false, "keys.example"},
      {"http://keys.example:8080", "keys.example", "8080", false, "keys.example:8080"},
      {"https://keys.example:8443/", "keys.example", "8443", true, "keys.example:8443"},
      {"https://keys.example", "keys.example", "https", true, "keys.example"},
      {"http:///", "", "http", false, ""},
      {"https:///", "", "https", true, ""},
      {"http://", "", "http", false, ""},
      // Only one closing slash goes; the rest is left for resolution to refuse.
      {"http://h:80//", "h", "80/", false, "h:80/"},
      {"http://h:1:2", "h", "1:2", false, "h:1:2"},
      // The prefix is counted, not read.
      {"abcdefgkeys.example", "keys.example", "http", false, "keys.example"},
  };
  for (const auto& c : cases) {
    const SimpleHttpClient client(c.url, "/");
    EXPECT_EQ(client.host(), c.host) << c.url;
    EXPECT_EQ(client.service(), c.service) << c.url;
    EXPECT_EQ(client.is_https(), c.https) << c.url;
    EXPECT_EQ(client.host_value(), c.host_value) << c.url;
  }
}

// "https:/" has 7 characters, enough for the plain prefix but one short of the 8 that a URL
// beginning with "https" needs.
TEST(SimpleHttpClientUrl, RefusesAUrlShorterThanItsSchemePrefix) {
  for (const char* url : {"", "http:", "http:/", "https:/", "https"}) {
    EXPECT_THROW(SimpleHttpClient(url, "/"), std::out_of_range) << url;
  }
}

// The cases include a byte above 127, which must not be treated as a negative number, and the
// characters that have a meaning in form data. The string with the NUL is built with an explicit
// length because a plain literal would end at its first byte.
TEST(SimpleHttpClientRequest, FormEncodesBytes) {
  const struct {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"a b/~", "a+b%2f~"},
      {"\xc3", "%c3"},
      {"%", "%25"},
      {"AZaz09-._", "AZaz09-._"},
      {std::string("\0\n", 2), "%00%0a"},
      {"+&=", "%2b%26%3d"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utility::http::url_encode(c.text), c.encoded) << c.text;
  }
}

TEST(SimpleHttpClientRequest, BuildsGetAndPostTexts) {
  // The request line gains a slash only when the path lacks one, and the Host value comes from the
  // argument, not from the client's URL. A post without parameters is still sent with a body, an
  // empty one.
  for (const auto& [path, target] : {std::pair{"", "/"}, {"key", "/key"}, {"/k?c=1", "/k?c=1"}}) {
    SimpleHttpClient client("http://h", path);
    EXPECT_EQ(client.get_request("h:81"), expected_get(target, "h:81")) << path;
    EXPECT_EQ(client.post_request("h"), expected_post(target, "h", "")) << path;
  }

  SimpleHttpClient client("http://h", "/report");
  // Set out of order and with "a" twice: the fields come out sorted by name, and the second value
  // of "a" replaces the first.
  client.set_parameter("b", "2 two");
  client.set_parameter("a", "first");
  client.set_parameter("a", "1/one");
  EXPECT_EQ(client.post_request("h"), expected_post("/report", "h", "a=1%2fone&b=2+two"));
}

TEST(SimpleHttpClientExchange, SendsExactlyTheRequestAndKeepsTheReply) {
  std::string request;
  LoopbackPeer peer(answer_with(ok_reply, request));
  SimpleHttpClient client(peer.url("http"), "key?c=1");
  client.get();
  // The session goes on appending to request until the client's side is closed, so it has to be
  // finished before the comparison. That is how stray bytes after the request would be noticed.
  peer.join();
  const std::string host_value = "localhost:" + std::to_string(peer.port());
  EXPECT_EQ(request, expected_get("/key?c=1", host_value));
  EXPECT_EQ(client.response(), ok_reply);
  EXPECT_EQ(client.body(), "the body");
  EXPECT_EQ(client.status_code(), 200);

  std::string post_request;
  const std::string form = "channel=news+1&key=s%3d";
  LoopbackPeer post_peer(answer_with(ok_reply, post_request));
  SimpleHttpClient poster(post_peer.url("http"), "/in");
  poster.set_parameter("key", "s=");
  poster.set_parameter("channel", "news 1");
  poster.post();
  post_peer.join();
  EXPECT_EQ(post_request,
            expected_post("/in", "localhost:" + std::to_string(post_peer.port()), form));
  EXPECT_EQ(poster.body(), "the body");
}

// The piece sizes run from one byte, which can split the blank line between two reads, to 4096,
// more than the whole 3019-byte reply. The replies of 512 letters have no header at all and count
// as complete because the connection ends cleanly.
TEST(SimpleHttpClientExchange, KeepsAReplyWholeHoweverItArrives) {
  const std::string big_body(3000, 'k');
  const struct {
    std::string reply;
    std::size_t piece;
  } cases[] = {
      {ok_reply, 1},
      {"HTTP/1.0 200 OK\r\n\r\n" + big_body, 7},
      {std::string(512, 'a'), 512},
      {std::string(512, 'a'), 100},
      {"HTTP/1.0 200 OK\r\n\r\n" + big_body, 512},
      {"HTTP/1.0 200 OK\r\n\r\n" + big_body, 4096},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n" + big_body, 1000},
  };
  for (const auto& c : cases) {
    std::string request;
    LoopbackPeer peer(answer_with(c.reply, request, c.piece));
    SimpleHttpClient client(peer.url("http", "127.0.0.1"), "/");
    client.get();
    EXPECT_EQ(client.response(), c.reply) << "piece " << c.piece;
  }
}

// An error status such as 404 or 503 is still an answer, so get() returns normally. In
// "HTTP/1.0\r\nX: 200 \r\n" the first blank is at index 12, behind the line end at index 8, so the
// header's 200 is not taken for a status.
TEST(SimpleHttpClientExchange, HandsOutBodyAndStatusOfEveryKindOfReply) {
  const struct {
    std::string reply;
    std::string body;
    int status;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno such k", "no such k", 404},
      {"HTTP/1.0 503 Busy\r\n\r\n", "", 503},
      {"HTTP/1.0 200\r\n\r\nx", "x", 200},
      // Without a blank line the whole reply is the body.
      {"HTTP/1.0 204 No Content\r\n", "HTTP/1.0 204 No Content\r\n", 204},
      {"just text", "just text", 0},
      {"HTTP/1.0 20 Short\r\n\r\nb", "b", 0},
      {"HTTP/1.0 2000 Long\r\n\r\nb", "b", 0},
      {"HTTP/1.0\r\nX: 200 \r\n\r\nb", "b", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    std::string request;
    LoopbackPeer peer(answer_with(c.reply, request));
    SimpleHttpClient client(peer.url("http", "127.0.0.1"), "/");
    ASSERT_NO_THROW(client.get()) << c.reply;
    EXPECT_EQ(client.body(), c.body) << c.reply;
    EXPECT_EQ(client.status_code(), c.status) << c.reply;
  }
}

// The second case also exercises the header parsing: a lower-case name and blanks around the value
// still give 10, and 5 body bytes fall short of that. The cap is inclusive, so with a cap of 1000
// a reply of 1000 bytes passes and one of 1001 does not.
TEST(SimpleHttpClientFailures, RefusesRepliesCutShortOrOverTheSizeCap) {
  const struct {
    std::string reply;
    std::size_t cap;
    bool accepted;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 1000, true},
      {"HTTP/1.0 200 OK\r\ncontent-length:  10 \r\n\r\n01234", 1000, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", 1000, false},
      {std::string(1000, 'x'), 1000, true},
      {std::string(1001, 'x'), 1000, false},
      {std::string(100000, 'x'), 1000, false},
  };
  for (const auto& c : cases) {
    std::string request;
    LoopbackPeer peer(answer_with(c.reply, request));
    SimpleHttpClient client(peer.url("http", "127.0.0.1"), "/");
    SimpleHttpClient::Limits limits;
    limits.max_reply_bytes = c.cap;
    client.set_limits(limits);
    if (c.accepted) {
      EXPECT_NO_THROW(client.get()) << c.reply.substr(0, 60);
      EXPECT_EQ(client.response(), c.reply);
    } else {
      EXPECT_THROW(client.get(), system_error) << c.reply.substr(0, 60);
      EXPECT_EQ(client.response(), "");
      EXPECT_EQ(client.status_code(), 0);
    }
  }
}

TEST(SimpleHttpClientFailures, AReadErrorIsNotTheEndOfTheReply) {
  // The peer sends half a reply and then resets the connection.
  LoopbackPeer peer([](Socket& socket) {
    read_request(socket);
    write_in_pieces(socket, "HTTP/1.0 200 OK\r\n\r\npartial", 1024);
    // Closing with a zero linger time makes TCP send a reset instead of a normal end. The reply
    // announces no length, so after a normal end the client would have accepted "partial" as the
    // whole body.
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
  });
  SimpleHttpClient client(peer.url("http", "127.0.0.1"), "/");
  try {
    client.get();
    FAIL() << "a reset connection gave " << client.response();
  } catch (const system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::connection_reset) << e.what();
  }
  EXPECT_EQ(client.body(), "");
}

TEST(SimpleHttpClientFailures, DeadlinesEndCallsToAPeerThatNeverAnswers) {
  for (const bool is_post : {false, true}) {
    // The session ends only when the client closes its socket, which here happens because the
    // deadline passed.
    LoopbackPeer silent([](Socket& socket) { read_to_end(socket); });
    SimpleHttpClient client(silent.url("http"), "/");
    client.set_limits(quick_limits());
    try {
      is_post ? client.post() : client.get();
      FAIL() << "no reply and no failure";
    } catch (const system_error& e) {
      EXPECT_EQ(e.code(), boost::asio::error::timed_out) << e.what();
      // The step is "read" and not "write", which shows that the request went out before the wait
      // ran into the deadline.
      EXPECT_STREQ(e.what(), "read: Connection timed out");
    }
  }
}

TEST(SimpleHttpClientFailures, DeadlineEndsAConnectThatIsNeverAnswered) {
  // A listener whose one-place accept queue is full drops further
  // connection attempts, so they neither succeed nor fail.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor full(io);
  full.open(boost::asio::ip::tcp::v4());
  full.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  full.listen(0);
  // The kernel completes this connection by itself although nothing accepts it, so it occupies the
  // queue. It has to stay open for the whole test.
  Socket filler(io);
  filler.connect(full.local_endpoint());
  const std::string url = "http://127.0.0.1:" + std::to_string(full.local_endpoint().port());

  for (const bool is_post : {false, true}) {
    SimpleHttpClient client(url, "/");
    client.set_limits(quick_limits());
    try {
      is_post ? client.post() : client.get();
      FAIL() << "connected to a full queue";
    } catch (const system_error& e) {
      EXPECT_EQ(e.code(), boost::asio::error::timed_out) << e.what();
      EXPECT_STREQ(e.what(), "connect: Connection timed out");
    }
  }
}

TEST(SimpleHttpClientFailures, AFailedConnectLeavesNoEarlierReply) {
  for (const bool is_post : {false, true}) {
    std::string request;
    // Held by pointer so that the peer can be destroyed in the middle of the test while the client
    // keeps its URL and its first reply.
    auto peer = std::make_unique<LoopbackPeer>(answer_with(ok_reply, request));
    SimpleHttpClient client(peer->url("http", "127.0.0.1"), "/");
    is_post ? client.post() : client.get();
    ASSERT_EQ(client.body(), "the body");
    peer.reset();  // the port now refuses

    try {
      is_post ? client.post() : client.get();
      FAIL() << "a refused connection counted as a reply";
    } catch (const system_error& e) {
      EXPECT_EQ(e.code(), boost::asio::error::connection_refused) << e.what();
    }
    EXPECT_EQ(client.body(), "") << (is_post ? "POST" : "GET");
    EXPECT_EQ(client.status_code(), 0);
  }
}

// The first URL keeps "8080/" as its port text, which names no service. Both schemes are tried
// because call_plain and call_tls each do their own lookup, ahead of any connection.
TEST(SimpleHttpClientFailures, ResolutionFailuresThrowNamingTheStep) {
  // Service names fail in /etc/services, so no name query leaves the host.
  for (const char* url : {"http://localhost:8080//", "http://localhost:no-such-service",
                          "https://localhost:no-such-service/"}) {
    for (const bool is_post : {false, true}) {
      SimpleHttpClient client(url, "/");
      try {
        is_post ? client.post() : client.get();
        FAIL() << url << " resolved";
      } catch (const system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("resolve: ", 0), 0u) << e.what();
      }
    }
  }
}

TEST(SimpleHttpClientLog, WritesRecordsWithSecretsMasked) {
  utility::testing::TempDir dir;
  const std::string log_path = dir.file("client.log");
  utility::logger::reopen(log_path.c_str());
  // The name selects the group that the client's own records go to. At this level the request
  // texts and the form body are written as well as the warning.
  utility::logger::set_level("client", utility::logger::DEBUG);

  std::string request;
  const std::string target = "/k?token=t0ps3cret&c=1";
  const std::string form = "key=0011aabb&user=bob";
  LoopbackPeer peer(answer_with(ok_reply, request));
  SimpleHttpClient client(peer.url("http"), target);
  client.set_parameter("key", "0011aabb");
  client.set_parameter("user", "bob");
  client.post();
  ASSERT_EQ(client.body(), "the body");

  const uint16_t refused_port = utility::http::testing::closed_port();
  SimpleHttpClient refused("http://127.0.0.1:" + std::to_string(refused_port), "/");
  EXPECT_THROW(refused.post(), system_error);
  utility::logger::flush();
  utility::logger::set_level("client", utility::logger::WARNING);

  const std::string log = utility::testing::read_file(log_path);
  // One secret sits in the form and the other in the query string, and the two are masked by
  // separate calls.
  EXPECT_EQ(log.find("0011aabb"), std::string::npos) << log;
  EXPECT_EQ(log.find("t0ps3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("[VERBOSE] POST body: key=***&user=bob\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[DEBUG] connect to host: localhost, port: " + std::to_string(peer.port())),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[DEBUG] POST request: POST /k?token=***&c=1 HTTP/1.0\r\n"), std::string::npos)
      << log;
  // form is 21 characters long and its masked version 16; the record must show the 21 that was
  // really sent.
  EXPECT_NE(log.find("Content-Length: " + std::to_string(form.size()) + "\r\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[WARNING] Connection timeout 127.0.0.1:" + std::to_string(refused_port) +
                     " error=Connection refused\n"),
            std::string::npos)
      << log;
}

}  // namespace
