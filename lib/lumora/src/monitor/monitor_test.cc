/*
 * Drives real monitors over TCP and unix sockets and checks what clients see on the wire. The main
 * thread runs the reactor while the client code, raw sockets or curl, runs on a second thread;
 * most module output is emitted from that thread too, so it has to cross to the reactor. Two
 * monitors are started once for the suite and shared, while each test gets a new module named
 * "src". A client call that waits for an answer must run inside with_reactor, or nobody serves it.
 */
#include "monitor/monitor.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "filter/filter.h"
#include "messages/channel.h"
#include "messages/message.h"
#include "proto/mediaproto.pb.h"
#include "utility/address.h"
#include "utility/http/server.h"
#include "utility/logger.h"
#include "utility/os_error.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using namespace std::chrono_literals;

const std::string kLogHead = "HTTP/1.0 200 Ok\r\nContent-Type: text/plain\r\n\r\n";

// Prints as "note x" and is not something a record stream carries, so it can fill log streams and
// also show that record streams skip it.
class Note : public Message<Note> {
 public:
  explicit Note(std::string text) : text(std::move(text)) {}
  void print(std::ostream& out) const override { out << "note " << text; }
  const std::string text;
};

// A module whose output the test drives: it has no handlers of its own.
class Source : public Filter {
 public:
  void emit(const std::string& text) { send(MessagePtr(new Note(text))); }
};

// A monitor client on its own thread while the main thread serves.
class Client {
 public:
  explicit Client(const utility::Address& address) {
    fd_ = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    // ASSERT macros return from a void function and cannot be used in a constructor, so a failed
    // connect is recorded and the test goes on.
    if (::connect(fd_, address.sockaddr_ptr(), address.socklen()) != 0) ADD_FAILURE() << "connect " << address;
  }
  ~Client() { ::close(fd_); }

  void send(const std::string& request) { ASSERT_EQ(::write(fd_, request.data(), request.size()), ssize_t(request.size())); }

  // Reads until `enough` holds for what arrived, the peer closes, or the
  // wait is over.
  template <typename Enough>
  std::string read_until(Enough enough, std::chrono::milliseconds wait = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The condition is tested before the first wait, so bytes left from an earlier call can
    // satisfy it at once. Polling in steps of 100 ms keeps the deadline in view, so a silent peer
    // overruns it by about one step.
    while (!enough(received_) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<size_t>(n));
    }
    return received_;
  }
  // May return more than count, because a read takes whatever has arrived. Comparing the result
  // with the exact text therefore also catches surplus bytes that came along.
  std::string read_bytes(size_t count) {
    return read_until([count](const std::string& text) { return text.size() >= count; });
  }
  // A whole answer with its Content-Length body.
  std::string read_response() {
    return read_until([](const std::string& text) {
      const auto end = text.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const auto length = text.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". With the blank line found at offset 100 and a
      // length of 2, the answer is whole at 100 + 4 + 2 = 106 bytes; without the header the body
      // counts as empty.
      const size_t body = length == std::string::npos ? 0 : std::stoul(text.substr(length + 16));
      return text.size() >= end + 4 + body;
    });
  }
  // Learned by reading: a close stays unnoticed until read_until has met it.
  bool closed() const { return closed_; }
  void take(size_t count) { received_.erase(0, count); }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

// Runs `body` on a thread of its own while the main reactor serves.
template <typename Body>
void with_reactor(Body body) {
  std::atomic<bool> done{false};
  std::thread client([&] {
    body();
    // The flag is set before the wakeup; the other way round the reactor could wake, find it false
    // and wait on.
    done = true;
    utility::wakeup_reactor();
  });
  // An expectation, so that a timeout still reaches join; destroying a joinable thread would end
  // the process.
  EXPECT_TRUE(utility::testing::run_until([&] { return done.load(); }, 30000));
  client.join();
}

// Blocks until curl has finished, so it belongs in a with_reactor body. The -i option puts the
// status line and headers in front of the body, which lets callers check both in one string.
std::string curl(const std::string& arguments) {
  std::string out;
  FILE* pipe = ::popen(("curl -s -i --max-time 10 " + arguments).c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class MonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    utility::Reactor::instance();
    dir_ = new utility::testing::TempDir;
    tcp_ = new utility::Address(start_monitor(utility::Address("127.0.0.1:0")));
    unix_ = new utility::Address(start_monitor(utility::Address(dir_->file("monitor.sock"))));
    // Both monitors share one chain of handlers, so this service answers on either, although it is
    // connected after they started. Returning false passes the request on to the fallback.
    monitor_http_signal().connect([](const boost::shared_ptr<utility::http::Server>& connection) {
      if (connection->target->path != "/hello") return false;
      utility::http::Response response;
      response.status = 200;
      response.reason = "OK";
      response.append("hi");
      connection->respond(response);
      return true;
    });
  }

  void SetUp() override {
    source_ = boost::make_shared<Source>();
    source_->set_name("src");
  }

  std::string tcp_url(const std::string& path) {
    return "http://" + tcp_->to_string() + path;
  }

  static utility::testing::TempDir* dir_;
  static utility::Address* tcp_;
  static utility::Address* unix_;
  boost::shared_ptr<Source> source_;
};

utility::testing::TempDir* MonitorTest::dir_;
utility::Address* MonitorTest::tcp_;
utility::Address* MonitorTest::unix_;

// Matches a whole line with its line ends, so "X-Lumora: fallback" is not confused with a longer
// value.
bool has_header(const std::string& answer, const std::string& header) {
  return answer.find("\r\n" + header + "\r\n") != std::string::npos;
}

TEST_F(MonitorTest, Routing) {
  struct Case {
    const char* arguments;
    const char* status_line;
    const char* header;  // expected, or null
    const char* absent;  // must not be there, or null
  };
  // The header shows who sent the 404: X-Lumora-Module: src is the module's own answer,
  // X-Lumora-Module: nosuch the failed query, and X-Lumora: fallback the end of the handler chain.
  // A GET path to an unknown module has neither. POST to /module/src/log reaches the module and
  // opens no stream, and PUT is not offered to modules.
  const Case cases[] = {
      {"/module/src/status", "HTTP/1.1 404 Not found", "X-Lumora-Module: src", nullptr},
      {"/module/src/log/x", "HTTP/1.1 404 Not found", "X-Lumora-Module: src", nullptr},
      {"/module/nosuch/log", "HTTP/1.1 404 Not found", nullptr, "X-Lumora"},
      {"/log?module=src&module=nosuch", "HTTP/1.1 404 Not found", "X-Lumora-Module: nosuch", nullptr},
      {"/", "HTTP/1.1 404 Not found", "X-Lumora: fallback", nullptr},
      {"/module/src", "HTTP/1.1 404 Not found", "X-Lumora: fallback", nullptr},
      {"/other/a/b", "HTTP/1.1 404 Not found", "X-Lumora: fallback", nullptr},
      {"/hello", "HTTP/1.1 200 OK", nullptr, "X-Lumora"},
      {"-X PUT -d x=1 /module/src/x", "HTTP/1.1 404 Not found", "X-Lumora: fallback", nullptr},
      {"-X POST -d x=1 /module/src/log", "HTTP/1.1 404 Not found", "X-Lumora-Module: src", nullptr},
      {"-X POST -d x=1 /nothing/here", "HTTP/1.1 404 Not found", "X-Lumora: fallback", nullptr},
      {"-X POST -d x=1 /module/nosuch/x", "HTTP/1.1 404 Not found", "X-Lumora: fallback", nullptr},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    const auto slash = arguments.find('/');
    // Splits at the first slash into curl options and path, so the options must hold no slash
    // themselves. The URL is quoted because an & in it would otherwise split the shell command.
    arguments = arguments.substr(0, slash) + "'" + tcp_url(arguments.substr(slash)) + "'";
    std::string answer;
    with_reactor([&] { answer = curl(arguments); });
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.arguments << "\n" << answer;
    if (c.header != nullptr) {
      EXPECT_TRUE(has_header(answer, c.header)) << c.arguments << "\n" << answer;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(answer.find(c.absent), std::string::npos) << c.arguments << "\n" << answer;
    }
  }
  std::string answer;
  with_reactor([&] { answer = curl("'" + tcp_url("/hello") + "'"); });
  EXPECT_EQ(answer.substr(answer.size() - 2), "hi");
  // The fallback's exact head, seen on the wire, on a connection kept open.
  with_reactor([&] {
    Client client(*unix_);
    client.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string raw = client.read_response();
    EXPECT_EQ(raw.rfind("HTTP/1.1 404 Not found\r\n", 0), 0u) << raw;
    EXPECT_TRUE(has_header(raw, "X-Lumora: fallback")) << raw;
    EXPECT_TRUE(has_header(raw, "Content-Length: 0")) << raw;
    // Reading stopped at the end of the answer without meeting a close, so the connection is still
    // open.
    EXPECT_FALSE(client.closed());
  });
  // The failed query stream attached nothing.
  EXPECT_EQ(source_->output_signal().num_slots(), 0u);
}

TEST_F(MonitorTest, LogStreamOverTcpAndUnix) {
  for (const utility::Address* address : {tcp_, unix_}) {
    with_reactor([&] {
      Client client(*address);
      client.send("GET /module/src/log HTTP/1.1\r\nHost: x\r\n\r\n");
      // The head is awaited before emitting, as output sent before the slots are connected reaches
      // nobody.
      ASSERT_EQ(client.read_bytes(kLogHead.size()), kLogHead);
      client.take(kLogHead.size());
      source_->emit("one");
      source_->emit("two");
      const std::string expected = "src:note one\nsrc:note two\n";
      EXPECT_EQ(client.read_bytes(expected.size()), expected);
    });
  }
}

TEST_F(MonitorTest, QueryStreamsAndHead) {
  with_reactor([&] {
    Client twice(*tcp_);
    twice.send("GET /log?module=src&module=src HTTP/1.1\r\n\r\n");
    Client head(*tcp_);
    head.send("HEAD /log?module=src HTTP/1.1\r\n\r\n");
    Client empty(*tcp_);
    empty.send("GET /log HTTP/1.1\r\n\r\n");
    for (Client* client : {&twice, &head, &empty}) {
      ASSERT_EQ(client->read_bytes(kLogHead.size()), kLogHead);
      client->take(kLogHead.size());
    }
    source_->emit("x");
    // A line is 11 bytes. Waiting for 18 is not met by the first line alone, so reading goes on to
    // the second, 22 bytes in all.
    EXPECT_EQ(twice.read_bytes(18), "src:note x\nsrc:note x\n");
    EXPECT_EQ(head.read_bytes(11), "src:note x\n");
    // Nothing is ever written after the head of a stream without modules;
    // a later request on it is not read either.
    empty.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_EQ(empty.read_until([](const std::string& text) { return !text.empty(); }, 300ms), "");
  });
}

// The records of a record stream: 4-byte big-endian length, then the body.
std::vector<mediaproto::Msg> decode_records(std::string bytes) {
  std::vector<mediaproto::Msg> records;
  while (bytes.size() >= 4) {
    // Through uint8_t first, since char may be signed and a byte such as 0x90 would then widen to
    // a negative number. Bytes 0 0 1 2 give 1 * 256 + 2 = 258, so that record fills 262 bytes with
    // its length.
    const uint32_t length = (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
                            (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3]));
    if (bytes.size() < 4 + length) break;
    mediaproto::Msg record;
    EXPECT_TRUE(record.ParseFromArray(bytes.data() + 4, int(length)));
    records.push_back(record);
    bytes.erase(0, 4 + length);
  }
  EXPECT_TRUE(bytes.empty()) << bytes.size() << " bytes of a partial record";
  return records;
}

TEST_F(MonitorTest, PbStream) {
  const std::string head = "HTTP/1.0 200 Ok\r\n\r\n";
  with_reactor([&] {
    Client once(*tcp_);
    once.send("GET /pb?module=src&module=src HTTP/1.1\r\n\r\n");
    Client module(*unix_);
    module.send("GET /module/src/pb HTTP/1.1\r\n\r\n");
    for (Client* client : {&once, &module}) {
      ASSERT_EQ(client->read_bytes(head.size()), head);
      client->take(head.size());
    }
    // Two slots from the query that names the module twice and one from the path request.
    EXPECT_EQ(source_->output_signal().num_slots(), 3u);
    // Not a message a record stream carries: nothing is written for it.
    source_->emit("ignored");
    for (const char* name : {"first", "second"}) source_->send(MessagePtr(new command::ChannelImpl(name)));
    for (Client* client : {&once, &module}) {
      const auto enough = [](const std::string& text) { return decode_records(text).size() >= 2; };
      // Two modules feeding one writer with the same message give one record.
      const std::vector<mediaproto::Msg> records = decode_records(client->read_until(enough));
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0].type(), mediaproto::Msg::Start);
      EXPECT_EQ(records[0].start().channel(), "first");
      EXPECT_EQ(records[1].start().channel(), "second");
    }
  });
  // Once the clients are gone their writers are released with the slots.
  with_reactor([&] {
    // The server notices the closed clients in its own time, so the count is polled, with up to
    // 200 * 10 ms = 2 s of pauses. Emitting also gives the signal a chance to drop expired slots.
    for (int attempt = 0; attempt < 200 && source_->output_signal().num_slots() != 0; ++attempt) {
      source_->emit("tick");
      std::this_thread::sleep_for(10ms);
    }
  });
  EXPECT_EQ(source_->output_signal().num_slots(), 0u);
}

TEST_F(MonitorTest, SlowLogClientIsCutOff) {
  set_monitor_write_queue_limit(64 * 1024);
  ::testing::internal::CaptureStderr();
  with_reactor([&] {
    Client client(*unix_);
    client.send("GET /module/src/log HTTP/1.1\r\n\r\n");
    ASSERT_EQ(client.read_bytes(kLogHead.size()), kLogHead);
    // Far more than the socket buffers and the limit, and not read.
    const std::string text(200, 'z');
    // Each line is 9 + 200 + 1 = 210 bytes, 4.2 million in all against a limit of 65536.
    for (int i = 0; i < 20000; ++i) source_->emit(text);
    // The condition cannot hold, so this reads on until the server closes or the wait runs out.
    client.read_until([](const std::string&) { return false; });
    EXPECT_TRUE(client.closed());
  });
  // Pending log output must be written before the capture ends, or the warning could be missing
  // from it.
  utility::logger::flush();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The limit is shared by the whole process, so the default of 64 MiB is put back for later
  // tests.
  set_monitor_write_queue_limit(64 * 1024 * 1024);
  EXPECT_NE(log.find("Monitor client unix client of " + unix_->to_string() + " is too slow, closing queue="),
            std::string::npos)
      << log;
}

TEST_F(MonitorTest, StaleUnixSocketIsReplaced) {
  const std::string path = dir_->file("stale.sock");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const utility::Address address(path);
    // Binding creates the file and closing the descriptor leaves it, which is the state after a
    // crash. A plain bind to the same path would now fail.
    ASSERT_EQ(::bind(fd, address.sockaddr_ptr(), address.socklen()), 0);
    ::close(fd);
  }
  start_monitor(utility::Address(path));
  std::string answer;
  with_reactor([&] { answer = curl("--unix-socket '" + path + "' http://localhost/module/src/status"); });
  EXPECT_TRUE(has_header(answer, "X-Lumora-Module: src")) << answer;
}

TEST_F(MonitorTest, UnixSocketOwner) {
  const passwd* user = ::getpwnam("daemon");
  const group* other = ::getgrnam("bin");
  ASSERT_TRUE(user != nullptr && other != nullptr);
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  struct Case {
    std::string owner;
    gid_t gid;
  };
  // Without a group, or with nothing after the colon, the user's primary group is expected;
  // "daemon:bin" takes the named one.
  const Case cases[] = {{"daemon", user->pw_gid}, {"daemon:", user->pw_gid}, {"daemon:bin", other->gr_gid}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_->file("owned" + std::to_string(n++) + ".sock");
    start_monitor_unix(utility::Address(path), c.owner);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->pw_uid) << c.owner;
    EXPECT_EQ(info.st_gid, c.gid) << c.owner;
  }
  const std::string path = dir_->file("unknown.sock");
  try {
    // The owner is looked up after the monitor has started, so the error arrives with the socket
    // in place, as the request below confirms.
    start_monitor_unix(utility::Address(path), "no-such-user-here");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot find user 'no-such-user-here'");
  }
  // The monitor listens all the same.
  std::string answer;
  with_reactor([&] { answer = curl("--unix-socket '" + path + "' http://localhost/module/src/status"); });
  EXPECT_TRUE(has_header(answer, "X-Lumora-Module: src")) << answer;
}

TEST_F(MonitorTest, NeverReplacesAFileThatIsNotASocket) {
  const std::string path = dir_->file("precious.info");
  { std::ofstream(path) << "keep"; }
  // A regular file is not cleared away, so the bind meets an existing path and fails, and the
  // content read back afterwards is unchanged.
  EXPECT_THROW(start_monitor(utility::Address(path)), utility::OSError);
  EXPECT_EQ(utility::testing::read_file(path), "keep");
}

}  // namespace
}  // namespace zq::vornik::lumora
