/*
 * Runs an HTTP client against TLS servers on the loopback address and compares what both ends saw.
 * The certificates come from openssl commands run once for the suite, and the trust settings are
 * in the environment before the first test builds a client. A test makes a server context and a
 * record, starts a peer whose thread plays the session, then drives the client. The session holds
 * both by reference and fills the record on the peer's thread, so they are declared before the
 * peer and read after join().
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "utility/http/simple_http_client.h"
#include "utility/http/testing/loopback_peer.h"
#include "utility/http/testing/request_texts.h"
#include "utility/testing/temp_dir.h"

namespace {

namespace ssl = boost::asio::ssl;
using utility::http::SimpleHttpClient;
using utility::http::testing::expected_get;
using utility::http::testing::expected_post;
using utility::http::testing::LoopbackPeer;
using utility::http::testing::read_request;
using utility::http::testing::read_to_end;
using utility::http::testing::write_in_pieces;
using Socket = LoopbackPeer::Socket;
using TlsStream = ssl::stream<Socket&>;
using boost::system::system_error;
using namespace std::chrono_literals;

// A certificate authority made for this test run only, the server
// certificates it signs, and a self-signed one it does not. The client
// trusts the authority through the locations OpenSSL reads from the
// environment, in this process alone.
class TestPki {
 public:
  TestPki() {
    // Without -nodes openssl would ask for a passphrase and the run would hang. The authority must
    // exist before issue() signs with it.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Lumora test CA' -keyout ca.key -out ca.pem");
    // Both the name and the address are listed, so one certificate serves the test by name and the
    // test by address.
    issue("localhost", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1");
    // Named in the common name too, which must not count once a
    // certificate lists its names.
    issue("other", "localhost", "subjectAltName=DNS:other.test");
    // Its names match the host the client asks for, so the missing signature by the authority is
    // what is left to refuse.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=localhost' -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
        " -keyout self.key -out self.pem");
    // The final 1 replaces values inherited from the caller's environment. Pointing the directory
    // here too keeps the system's certificates out. OpenSSL looks up files in it by subject hash,
    // so self.pem does not become trusted by lying there.
    setenv("SSL_CERT_FILE", dir_.file("ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", dir_.path().c_str(), 1);
  }

  // A server context presenting the named certificate ("localhost",
  // "other" or "self").
  std::unique_ptr<ssl::context> server_context(const std::string& name) const {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    context->use_certificate_chain_file(dir_.file(name + ".pem"));
    context->use_private_key_file(dir_.file(name + ".key"), ssl::context::pem);
    return context;
  }

 private:
  void run(const std::string& command) const {
    // The commands use bare file names, so they must run inside the directory. Each run overwrites
    // the log, which then holds the output of the command that failed.
    const std::string line = "cd '" + dir_.path() + "' && " + command + " >openssl.log 2>&1";
    if (std::system(line.c_str()) != 0) {
      throw std::runtime_error(command + ": " +
                               utility::testing::read_file(dir_.file("openssl.log")));
    }
  }

  // Makes a key and a request, then signs the request with the authority. The names go through an
  // extension file at signing, since openssl x509 does not take them from the request by default.
  // For "other" this leaves other.key, other.csr, other.ext and other.pem.
  void issue(const std::string& name, const std::string& common_name,
             const std::string& names) const {
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
        common_name + "' -keyout " + name + ".key -out " + name + ".csr");
    std::ofstream(dir_.file(name + ".ext")) << names << "\n";
    run("openssl x509 -req -in " + name +
        ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name + ".ext -out " +
        name + ".pem");
  }

  utility::testing::TempDir dir_;
};

class SimpleHttpClientTls : public ::testing::Test {
 protected:
  // Making the certificates takes six openssl processes, so the tests share one set.
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // What a TLS session saw of the client.
  struct Seen {
    // Empty when the client sent no name, but also when the handshake failed; handshake_done tells
    // the two apart.
    std::string server_name;
    std::string request;
    bool handshake_done = false;
  };

  // How the server ends the stream: with TLS's own closing message, or by dropping the TCP
  // connection without it.
  enum class Ending { close_notify, bare_close };

  // A session that completes the handshake, records the server name the
  // client sent and its request, and answers with `reply`.
  static LoopbackPeer::Session tls_answer(ssl::context& context, Seen& seen, std::string reply,
                                          Ending ending = Ending::close_notify) {
    // The reply is copied because the session runs after this function has returned.
    return [&context, &seen, reply, ending](Socket& socket) {
      TlsStream tls(socket, context);
      // Throws when the client rejects the certificate. LoopbackPeer catches that and the record
      // keeps its initial values.
      tls.handshake(ssl::stream_base::server);
      seen.handshake_done = true;
      const char* name = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name);
      seen.server_name = name != nullptr ? name : "";
      seen.request = read_request(tls);
      write_in_pieces(tls, reply, 1000);
      if (ending == Ending::bare_close) {
        // Closing the socket beneath the TLS stream sends no close_notify, and the return skips
        // the shutdown that would.
        socket.close();
        return;
      }
      // The client may already be gone when the server waits for its closing message, so an error
      // here is no failure.
      boost::system::error_code ignored;
      tls.shutdown(ignored);
    };
  }

  static TestPki* pki_;
};

TestPki* SimpleHttpClientTls::pki_ = nullptr;

const std::string ok_reply = "HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n0123456789abcdef";

TEST_F(SimpleHttpClientTls, FetchesFromATrustedServerSendingItsNameAndPort) {
  auto context = pki_->server_context("localhost");
  Seen seen;
  LoopbackPeer peer(tls_answer(*context, seen, ok_reply));
  // The slash between host and target comes from the URL here and from the target in the POST
  // below; both must give a single one.
  SimpleHttpClient client(peer.url("https") + "/", "key/7");
  ASSERT_TRUE(client.is_https());
  client.get();
  peer.join();
  EXPECT_EQ(seen.server_name, "localhost");
  EXPECT_EQ(seen.request, expected_get("/key/7", "localhost:" + std::to_string(peer.port())));
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.body(), "0123456789abcdef");

  Seen post_seen;
  LoopbackPeer post_peer(tls_answer(*context, post_seen, ok_reply));
  SimpleHttpClient poster(post_peer.url("https"), "/in");
  poster.set_parameter("channel", "news");
  // "channel=news" makes a Content-Length of 12. The expected text ends in a line break beyond
  // those 12 bytes.
  poster.post();
  post_peer.join();
  EXPECT_EQ(post_seen.server_name, "localhost");
  // The request is one TLS record, so the peer's first read holds all of it.
  EXPECT_EQ(post_seen.request,
            expected_post("/in", "localhost:" + std::to_string(post_peer.port()), "channel=news"));
  EXPECT_EQ(poster.body(), "0123456789abcdef");
}

// The TLS server name extension carries host names, not literal addresses. Verification still
// succeeds because the certificate lists 127.0.0.1.
TEST_F(SimpleHttpClientTls, SendsNoServerNameForAnAddress) {
  auto context = pki_->server_context("localhost");
  Seen seen;
  LoopbackPeer peer(tls_answer(*context, seen, ok_reply));
  SimpleHttpClient client(peer.url("https", "127.0.0.1"), "/");
  client.get();
  peer.join();
  EXPECT_TRUE(seen.handshake_done);
  EXPECT_EQ(seen.server_name, "");
  EXPECT_EQ(client.body(), "0123456789abcdef");
}

TEST_F(SimpleHttpClientTls, RefusesServersItCannotVerify) {
  // A certificate nobody vouches for, and one issued to another name.
  for (const auto& [certificate, reason] :
       {std::pair{"self", "(self-signed certificate)"}, {"other", "(hostname mismatch)"}}) {
    // GET and POST are both tried, so neither can skip verification unnoticed.
    for (const bool is_post : {false, true}) {
      auto context = pki_->server_context(certificate);
      Seen seen;
      LoopbackPeer peer(tls_answer(*context, seen, ok_reply));
      SimpleHttpClient client(peer.url("https"), "/");
      try {
        is_post ? client.post() : client.get();
        FAIL() << certificate << " certificate accepted";
      } catch (const system_error& e) {
        // A search from the end limited to position 0 is a prefix test: the message must begin
        // with the failed stage.
        EXPECT_EQ(std::string(e.what()).rfind("handshake", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      }
      peer.join();
      // An empty request shows that nothing was sent to a server that failed verification.
      EXPECT_EQ(seen.request, "") << certificate;
      EXPECT_EQ(client.body(), "");
    }
  }
}

TEST_F(SimpleHttpClientTls, DeadlineEndsAHandshakeThatIsNeverAnswered) {
  // Reads without replying, so the connection succeeds and the handshake stalls. The session ends
  // when the client goes away; the client is declared later and so destroyed before the peer waits
  // for its thread.
  LoopbackPeer silent([](Socket& socket) { read_to_end(socket); });
  SimpleHttpClient client(silent.url("https"), "/");
  SimpleHttpClient::Limits limits;
  limits.handshake_timeout = 300ms;
  client.set_limits(limits);
  try {
    client.get();
    FAIL() << "no handshake and no failure";
  } catch (const system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::timed_out) << e.what();
    EXPECT_STREQ(e.what(), "handshake: Connection timed out");
  }
}

// Without a Content-Length the end of the stream marks the end of the body, so it must be a
// genuine TLS close. With one, the byte count decides: 8 of 16 bytes is a failure under either
// ending.
TEST_F(SimpleHttpClientTls, AcceptsAnUnclosedStreamOnlyWhenTheReplyIsComplete) {
  const struct {
    std::string reply;
    Ending ending;
    bool accepted;
  } cases[] = {
      {ok_reply, Ending::close_notify, true},
      {ok_reply, Ending::bare_close, true},
      {"HTTP/1.0 200 OK\r\n\r\nno length given", Ending::close_notify, true},
      {"HTTP/1.0 200 OK\r\n\r\nno length given", Ending::bare_close, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n01234567", Ending::bare_close, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n01234567", Ending::close_notify, false},
  };
  auto context = pki_->server_context("localhost");
  for (const auto& c : cases) {
    Seen seen;
    LoopbackPeer peer(tls_answer(*context, seen, c.reply, c.ending));
    SimpleHttpClient client(peer.url("https"), "/");
    const std::string label =
        c.reply + (c.ending == Ending::bare_close ? " (bare close)" : " (close notify)");
    if (c.accepted) {
      EXPECT_NO_THROW(client.get()) << label;
      EXPECT_EQ(client.response(), c.reply) << label;
    } else {
      EXPECT_THROW(client.get(), system_error) << label;
      // A truncated reply must not be left behind for a caller to mistake for a whole one.
      EXPECT_EQ(client.response(), "") << label;
    }
  }
}

}  // namespace
