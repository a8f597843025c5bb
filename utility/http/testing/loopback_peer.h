#pragma once

// A scripted TCP peer on 127.0.0.1 for client tests: it accepts connections
// on its own thread and hands each socket to a session function, which
// plays the server's part with blocking Boost.Asio calls.

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace utility::http::testing {

class LoopbackPeer {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Session = std::function<void(Socket&)>;

  // Serves `connections` connections one after another. Errors inside a
  // session (the client went away) end that session only.
  explicit LoopbackPeer(Session session, int connections = 1)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        port_(acceptor_.local_endpoint().port()),
        thread_([this, session = std::move(session), connections] {
          for (int i = 0; i < connections; ++i) {
            Socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) break;
            try {
              session(socket);
            } catch (const std::exception&) {
            }
            ++served_;
          }
          done_ = true;
        }) {}

  // Closes the listener, so later connects to the port are refused. A
  // peer still waiting for a connection is woken by one of its own.
  ~LoopbackPeer() {
    stopping_ = true;
    if (!thread_.joinable()) return;
    if (!done_) {
      boost::system::error_code ignored;
      Socket waker(io_);
      waker.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    }
    thread_.join();
  }

  // Waits until every expected connection has been served; what the
  // sessions recorded is complete afterwards.
  void join() { thread_.join(); }

  uint16_t port() const { return port_; }
  std::string url(const std::string& scheme, const std::string& host = "localhost") const {
    return scheme + "://" + host + ":" + std::to_string(port_);
  }
  int served() const { return served_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// Reads `count` bytes, fewer when the stream ends first.
template <class Stream>
std::string read_bytes(Stream& stream, std::size_t count) {
  std::string text(count, '\0');
  boost::system::error_code ec;
  const std::size_t got = boost::asio::read(stream, boost::asio::buffer(text), ec);
  text.resize(got);
  return text;
}

// Reads one request: its head and as many body bytes as its Content-Length
// announces; less when the stream ends first.
template <class Stream>
std::string read_request(Stream& stream) {
  std::string text;
  boost::system::error_code ec;
  const std::size_t head_size =
      boost::asio::read_until(stream, boost::asio::dynamic_buffer(text), "\r\n\r\n", ec);
  if (ec) return text;
  std::size_t body_size = 0;
  const std::size_t field = text.find("\r\nContent-Length: ");
  if (field != std::string::npos && field < head_size) {
    body_size = std::stoul(text.substr(field + 18));
  }
  if (text.size() < head_size + body_size) {
    text += read_bytes(stream, head_size + body_size - text.size());
  }
  return text;
}

// Reads until the stream ends or fails.
template <class Stream>
std::string read_to_end(Stream& stream) {
  std::string text;
  char chunk[1024];
  boost::system::error_code ec;
  while (!ec) {
    const std::size_t got = stream.read_some(boost::asio::buffer(chunk), ec);
    text.append(chunk, got);
  }
  return text;
}

// Writes text in separate writes of at most `piece` bytes.
template <class Stream>
void write_in_pieces(Stream& stream, std::string_view text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece) {
    boost::asio::write(stream, boost::asio::buffer(text.substr(at, piece)));
  }
}

// A port on 127.0.0.1 where nothing listens: bound once, then released.
inline uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace utility::http::testing
