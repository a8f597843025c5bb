/*
 * Carries out one blocking HTTP or HTTPS call on top of Boost.Asio's asynchronous operations.
 * get() and post() clear response_, then call_plain or call_tls resolves the host and takes one
 * socket through connect, for TLS also handshake, and finally exchange. Those steps start work on
 * the shared io_context and let run_until drive it against a deadline, so they must run one after
 * another. The reply reaches response_ only once Exchange has accepted it, and body() and
 * status_code() parse that text on demand. Failures travel as system_error naming the step.
 */
#include "utility/http/simple_http_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "utility/logger.h"
#include "utility/mask_secrets.h"

namespace utility::http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using boost::system::system_error;
using Clock = std::chrono::steady_clock;

static utility::logger::Group log_group("client");

namespace {

constexpr const char* user_agent = "Ovelan/21.8";
constexpr const char* header_end = "\r\n\r\n";

// Runs the call's work until it is done or the deadline passes. At the
// deadline the socket is closed, which ends the pending operation with
// operation_aborted, and the context runs on until nothing of the call is
// left pending. Returns true when the deadline passed.
bool run_until(asio::io_context& io, tcp::socket& socket, Clock::time_point deadline) {
  // The one context serves connect, handshake and exchange in turn and is left stopped when a step
  // runs out of work. Without the restart the next run would return at once and its handler would
  // never be called.
  io.restart();
  io.run_until(deadline);
  // Stopped means the context ran out of work, so the operation finished, well or badly. Otherwise
  // the deadline came first with something still pending.
  if (io.stopped()) return false;
  error_code close_error;
  socket.close(close_error);
  io.restart();
  // The handlers write through references to the caller's locals or to an Exchange on its stack,
  // so the aborted ones have to run before this function returns. For the same reason a close
  // error is thrown only afterwards.
  io.run();
  if (close_error) throw system_error(close_error, "close");
  return true;
}

tcp::resolver::results_type resolve(asio::io_context& io, const std::string& host,
                                    const std::string& service) {
  tcp::resolver resolver(io);
  return resolver.resolve(host, service);
}

// Tries the endpoints in order until one accepts; the timeout covers all attempts together. At the
// deadline the handler has stored the abort, which is then replaced by timed_out so that the
// caller sees the real cause.
error_code connect(asio::io_context& io, tcp::socket& socket,
                   const tcp::resolver::results_type& endpoints,
                   std::chrono::milliseconds timeout) {
  error_code outcome;
  asio::async_connect(socket, endpoints,
                      [&outcome](const error_code& ec, const tcp::endpoint&) { outcome = ec; });
  if (run_until(io, socket, Clock::now() + timeout)) outcome = asio::error::timed_out;
  return outcome;
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

void handshake(asio::io_context& io, ssl::stream<tcp::socket>& stream, const std::string& host,
               std::chrono::milliseconds timeout) {
  // Servers that host several names pick the certificate by the name sent
  // here; an address is not a name and must not be sent as one.
  if (!is_ip_literal(host) && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1) {
    throw system_error(
        error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()),
        "handshake (server name)");
  }
  stream.set_verify_mode(ssl::verify_peer);
  // OpenSSL calls this while it walks the certificate chain, with preverified holding its own
  // verdict. The mismatch is recorded only when preverified is true, because otherwise it would
  // overwrite the more exact chain error, such as an expired certificate.
  stream.set_verify_callback(
      [check = ssl::host_name_verification(host)](bool preverified, ssl::verify_context& context) {
        if (check(preverified, context)) return true;
        // Named, so that the failure reads "hostname mismatch" rather than
        // an unspecified error.
        if (preverified)
          X509_STORE_CTX_set_error(context.native_handle(), X509_V_ERR_HOSTNAME_MISMATCH);
        return false;
      });

  error_code outcome;
  stream.async_handshake(ssl::stream_base::client,
                         [&outcome](const error_code& ec) { outcome = ec; });
  if (run_until(io, stream.next_layer(), Clock::now() + timeout)) outcome = asio::error::timed_out;
  if (!outcome) return;
  // The certificate check's own reason tells an operator what to fix.
  const long chain_result = SSL_get_verify_result(stream.native_handle());
  if (chain_result != X509_V_OK) {
    throw system_error(
        outcome, std::string("handshake (") + X509_verify_cert_error_string(chain_result) + ")");
  }
  throw system_error(outcome, "handshake");
}

// Only text is lower-cased, so prefix must be given in lower case.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The body length a reply's header announces, when it announces exactly one
// readable length.
std::optional<std::size_t> announced_length(std::string_view reply) {
  const std::size_t end = reply.find(header_end);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view head = reply.substr(0, end);
  std::optional<std::size_t> length;
  // Starting at the first line end skips the status line. The last header has no line end of its
  // own, since head stops before the blank line, so std::min turns that failed search into the end
  // of head.
  std::size_t line_start = head.find("\r\n");
  while (line_start != std::string_view::npos) {
    line_start += 2;
    const std::size_t line_end = std::min(head.find("\r\n", line_start), head.size());
    std::string_view line = head.substr(line_start, line_end - line_start);
    if (iequals_prefix(line, "content-length:")) {
      line.remove_prefix(15);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      std::size_t value = 0;
      // Eighteen digits stay below 10^18, so the sum cannot overflow a 64-bit size_t. An
      // unreadable length, like two that differ, counts as none announced, and run() then relies
      // on how the stream ended.
      if (line.empty() || line.size() > 18) return std::nullopt;
      for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
      }
      if (length && *length != value) return std::nullopt;
      length = value;
    }
    line_start = line_end == head.size() ? std::string_view::npos : line_end;
  }
  return length;
}

// A TLS peer that closes the connection without the TLS close message: the
// reply may have been cut short by anyone on the path.
bool is_tls_truncation(const error_code& ec) {
  if (ec == ssl::error::stream_truncated) return true;
  return ec.category() == asio::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
             SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Writes the request and reads the reply to the end of the stream, with
// one deadline for both and a cap on the reply's size.
template <class Stream>
class Exchange {
 public:
  Exchange(Stream& stream, std::size_t max_reply_bytes)
      : stream_(stream), max_reply_bytes_(max_reply_bytes) {}

  std::string run(asio::io_context& io, tcp::socket& socket, const std::string& request,
                  std::chrono::milliseconds timeout) {
    // The write does not copy the request, so the caller's string has to live until run_until
    // returns. A finished write switches step_ before the first read, so later errors name the
    // right half.
    asio::async_write(stream_, asio::buffer(request), [this](const error_code& ec, std::size_t) {
      if (ec) {
        outcome_ = ec;
        return;
      }
      step_ = "read";
      read_next();
    });
    // Checked first, because closing the socket at the deadline leaves an abort in outcome_ that
    // would hide the timeout.
    if (run_until(io, socket, Clock::now() + timeout)) {
      throw system_error(asio::error::timed_out, step_);
    }
    if (oversized_) {
      throw system_error(asio::error::message_size,
                         "read (reply over " + std::to_string(max_reply_bytes_) + " bytes)");
    }
    const bool clean_eof = outcome_ == asio::error::eof;
    if (!clean_eof && !is_tls_truncation(outcome_)) throw system_error(outcome_, step_);

    // A reply that stops short of the length it announced is broken however
    // the stream ended; without the TLS close message only a reply that is
    // complete by its announced length counts as whole.
    const std::optional<std::size_t> length = announced_length(reply_);
    const std::size_t head_size = reply_.find(header_end);
    // Bytes beyond the announced length do not count against a reply. With a length of 10 and 5
    // bytes after the blank line, 5 >= 10 fails and the reply is refused.
    const bool complete =
        length && head_size != std::string::npos && reply_.size() - head_size - 4 >= *length;
    if (length ? !complete : !clean_eof) {
      throw system_error(outcome_, "read (reply cut short)");
    }
    return std::move(reply_);
  }

 private:
  void read_next() {
    stream_.async_read_some(asio::buffer(chunk_), [this](const error_code& ec, std::size_t count) {
      // reply_ never grows past the cap, so the subtraction cannot wrap. With a cap of 1000 and
      // 998 bytes held, 2 more are taken and 3 are refused. Returning without a new read leaves
      // the context without work, which ends run_until before its deadline.
      if (count > max_reply_bytes_ - reply_.size()) {
        oversized_ = true;
        return;
      }
      reply_.append(chunk_.data(), count);
      if (ec) {
        outcome_ = ec;
        return;
      }
      read_next();
    });
  }

  Stream& stream_;
  const std::size_t max_reply_bytes_;
  std::array<char, 4096> chunk_;
  std::string reply_;
  error_code outcome_;
  const char* step_ = "write";
  bool oversized_ = false;
};

template <class Stream>
std::string exchange(asio::io_context& io, Stream& stream, tcp::socket& socket,
                     const std::string& request, const SimpleHttpClient::Limits& limits) {
  return Exchange<Stream>(stream, limits.max_reply_bytes)
      .run(io, socket, request, limits.reply_timeout);
}

// An empty path becomes "/" and "key" becomes "/key". Asking in HTTP/1.0 keeps a conforming server
// from sending a chunked body, which nothing here would decode.
void write_request_line(std::ostream& out, const char* method, const std::string& path,
                        const std::string& host_value) {
  out << method << ' ';
  if (path.empty() || path.front() != '/') out << '/';
  out << path << " HTTP/1.0\r\n"
      << "Host: " << host_value << "\r\n"
      << "User-Agent: " << user_agent << "\r\n";
}

std::string get_text(const std::string& path, const std::string& host_value) {
  std::ostringstream out;
  write_request_line(out, "GET", path, host_value);
  out << "Accept: */*\r\n"
      << "Connection: close\r\n\r\n";
  return out.str();
}

// content_length is separate from body because the log passes a masked body with the length of the
// real one. The line end behind the body is not counted in it.
std::string post_text(const std::string& path, const std::string& host_value,
                      const std::string& body, std::size_t content_length) {
  std::ostringstream out;
  write_request_line(out, "POST", path, host_value);
  out << "Content-Type: application/x-www-form-urlencoded\r\n"
      << "Content-Length: " << content_length << "\r\n"
      << "Accept: */*\r\n"
      << "Connection: close\r\n\r\n"
      << body << "\r\n";
  return out.str();
}

}  // namespace

std::string url_encode(const std::string& text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned value keeps the table index in range: 0xc3 gives 12 and 3, so "%c3". The test
    // against 128 keeps locale-dependent letters from passing unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if (byte < 128 && (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')) {
      out += c;
    } else {
      out += '%';
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0f];
    }
  }
  return out;
}

SimpleHttpClient::SimpleHttpClient(std::string url, std::string path)
    : io_(std::make_unique<asio::io_context>()), url_(std::move(url)), path_(std::move(path)) {
  std::size_t prefix = 7;
  service_ = "http";
  if (is_https()) {
    service_ = "https";
    prefix = 8;
  }
  if (url_.size() < prefix) {
    throw std::out_of_range("URL shorter than its scheme: " + mask_url_userinfo(url_));
  }
  host_ = url_.substr(prefix);
  if (!host_.empty() && host_.back() == '/') host_.pop_back();
  if (host_.empty()) return;
  const std::size_t colon = host_.find(':');
  if (colon != std::string::npos) {
    service_ = host_.substr(colon + 1);
    host_.erase(colon);
    url_gives_port_ = true;
  }
}

// Defined here because the header only declares io_context, and destroying the unique_ptr needs
// the complete type.
SimpleHttpClient::~SimpleHttpClient() = default;

bool SimpleHttpClient::is_https() const {
  return url_.size() >= 5 && url_.compare(0, 5, "https") == 0;
}

void SimpleHttpClient::set_parameter(const std::string& name, const std::string& value) {
  parameters_[name] = value;
}

std::string SimpleHttpClient::host_value() const {
  return url_gives_port_ ? host_ + ":" + service_ : host_;
}

std::string SimpleHttpClient::get_request(const std::string& host_value) const {
  return get_text(path_, host_value);
}

// The map yields the fields sorted by name, not in the order they were set, and keeps them for
// later posts. post_body_ stays filled because logged_post_request reads it afterwards.
std::string SimpleHttpClient::post_request(const std::string& host_value) {
  post_body_.clear();
  for (const auto& [name, value] : parameters_) {
    if (!post_body_.empty()) post_body_ += '&';
    post_body_ += url_encode(name);
    post_body_ += '=';
    post_body_ += url_encode(value);
  }
  ULOG_VERBOSE(log_group) << "POST body: " << mask_form_fields(post_body_);
  return post_text(path_, host_value, post_body_, post_body_.size());
}

void SimpleHttpClient::get() {
  // Cleared before any step can throw, so a failed call never shows the reply of an earlier one.
  response_.clear();
  if (is_https()) {
    call_tls(false);
  } else {
    call_plain(false);
  }
}

void SimpleHttpClient::post() {
  response_.clear();
  if (is_https()) {
    call_tls(true);
  } else {
    call_plain(true);
  }
}

namespace {

// Connect outcome of a POST: a failure is logged for the operator before it
// is thrown, since a POST is typically a report nobody waits on.
void check_connect(const error_code& outcome, bool is_post, const std::string& host,
                   const std::string& service) {
  if (!outcome) return;
  if (is_post) {
    // The same text is logged for any connect failure, a refused one included; the error key gives
    // the actual reason.
    ULOG_WARNING(log_group) << "Connection timeout " << host << ":" << service
                            << utility::logger::Key("error") << outcome.message();
  }
  throw system_error(outcome, "connect");
}

}  // namespace

void SimpleHttpClient::call_plain(bool is_post) {
  ULOG_DEBUG(log_group) << (is_post ? "connect to host: " : "Connect to host: ") << host_
                        << ", port: " << service_;
  const auto endpoints = resolve(*io_, host_, service_);
  tcp::socket socket(*io_);
  check_connect(connect(*io_, socket, endpoints, limits_.connect_timeout), is_post, host_,
                service_);
  response_ = exchange(*io_, socket, socket, is_post ? logged_post_request() : logged_get_request(),
                       limits_);
}

void SimpleHttpClient::call_tls(bool is_post) {
  ssl::context context(ssl::context::tls_client);
  context.set_default_verify_paths();
  ssl::stream<tcp::socket> stream(*io_, context);
  const auto endpoints = resolve(*io_, host_, service_);
  check_connect(connect(*io_, stream.next_layer(), endpoints, limits_.connect_timeout), is_post,
                host_, service_);
  handshake(*io_, stream, host_, limits_.handshake_timeout);
  response_ = exchange(*io_, stream, stream.next_layer(),
                       is_post ? logged_post_request() : logged_get_request(), limits_);
}

std::string SimpleHttpClient::logged_get_request() const {
  std::string request = get_request(host_value());
  ULOG_DEBUG(log_group) << "GET request: " << get_text(mask_url(path_), host_value());
  return request;
}

std::string SimpleHttpClient::logged_post_request() {
  // Has to run first, since it fills post_body_, which the log text below reads. That text is put
  // together from masked parts but keeps the real length: "key=0011aabb" is logged as "key=***"
  // with Content-Length 12.
  std::string request = post_request(host_value());
  ULOG_DEBUG(log_group) << "POST request: "
                        << post_text(mask_url(path_), host_value(), mask_form_fields(post_body_),
                                     post_body_.size());
  return request;
}

std::string SimpleHttpClient::body() const {
  const std::size_t end = response_.find(header_end);
  return end == std::string::npos ? response_ : response_.substr(end + 4);
}

int SimpleHttpClient::status_code() const {
  // "HTTP/" version, one blank, three digits, then a blank or the line end.
  if (response_.compare(0, 5, "HTTP/") != 0) return 0;
  // The first blank has to come before the first line end, or a blank inside a header would be
  // taken for it. Without any line end, find gives npos and that check passes. The size test
  // guarantees the three characters read below.
  const std::size_t blank = response_.find(' ');
  if (blank == std::string::npos || blank > response_.find('\r') || response_.size() < blank + 4) {
    return 0;
  }
  int code = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    const char c = response_[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  const std::size_t after = blank + 4;
  // "HTTP/1.0 2000 Long" reads as 200 and then meets another digit, so the result is 0. A reply
  // that ends right after the three digits is accepted.
  if (after < response_.size() && response_[after] != ' ' && response_[after] != '\r') return 0;
  return code;
}

}  // namespace utility::http
