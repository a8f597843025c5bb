#pragma once

// A small blocking HTTP and HTTPS client for outside services (key servers,
// schedules). One call is one connection: resolve, connect, TLS handshake
// for "https" URLs, one request with "Connection: close", read to the end,
// close. Every step but name resolution runs against a deadline, and every
// failure throws, so a caller never mistakes a dead or broken exchange for
// an answer.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace utility::http {

// Form encoding: a space becomes "+", ASCII letters, digits and "-._~" stay,
// every other byte becomes "%" and two lower-case hexadecimal digits.
std::string url_encode(const std::string& text);

class SimpleHttpClient {
 public:
  struct Limits {
    // From the start of the connect to the first endpoint that accepts.
    std::chrono::milliseconds connect_timeout{3000};
    // The TLS handshake alone.
    std::chrono::milliseconds handshake_timeout{3000};
    // Writing the request and reading the whole reply.
    std::chrono::milliseconds reply_timeout{10000};
    // Status line, headers and body together.
    std::size_t max_reply_bytes = 32 * 1024 * 1024;
  };

  // url: scheme, "://", host, optionally ":" and a port, optionally one
  // closing "/". path: the request target, sent as given. Throws
  // std::out_of_range when the URL is shorter than its scheme prefix.
  SimpleHttpClient(std::string url, std::string path);
  ~SimpleHttpClient();
  SimpleHttpClient(const SimpleHttpClient&) = delete;
  SimpleHttpClient& operator=(const SimpleHttpClient&) = delete;

  bool is_https() const;
  const std::string& host() const { return host_; }
  // What name resolution receives as the port: "http", "https" or the
  // URL's port text.
  const std::string& service() const { return service_; }

  void set_limits(const Limits& limits) { limits_ = limits; }
  const Limits& limits() const { return limits_; }

  // A form field of the next post; a name set again keeps its last value.
  void set_parameter(const std::string& name, const std::string& value);

  // One GET of the path, or one POST of the form fields to it. Afterwards
  // the reply is available through body() and status_code(). Any failure
  // (resolution, connect, certificate or host-name check, deadline, a
  // broken or oversized reply) throws boost::system::system_error naming
  // the failed step and leaves no reply behind.
  void get();
  void post();

  // The reply after the first blank line; the whole reply when it has none.
  std::string body() const;
  // The status code of the reply's status line; 0 when there is no reply
  // or its first line is not an HTTP status line.
  int status_code() const;
  // The raw reply: status line, headers, blank line and body.
  const std::string& response() const { return response_; }

  // The request texts; host_value is what the Host line carries.
  // post_request rebuilds the form body from the fields first.
  std::string get_request(const std::string& host_value) const;
  std::string post_request(const std::string& host_value);
  // The Host line's value: the host, and ":" and the port when the URL
  // gives one.
  std::string host_value() const;

 private:
  void call_plain(bool is_post);
  void call_tls(bool is_post);
  // The request texts, logged with secret fields masked.
  std::string logged_get_request() const;
  std::string logged_post_request();

  std::unique_ptr<boost::asio::io_context> io_;
  std::string url_;
  std::string path_;
  std::string host_;
  std::string service_;
  bool url_gives_port_ = false;
  Limits limits_;
  std::map<std::string, std::string> parameters_;
  std::string response_;
  std::string post_body_;
};

}  // namespace utility::http
