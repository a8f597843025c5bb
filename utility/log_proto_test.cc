/*
 * Exercises the control socket end to end: a client descriptor writes requests, run_until turns
 * the reactor so that the server side can answer, and the replies are compared as text. The
 * fixture opens a fresh unix socket per test and finds its listener again through the reactor in
 * order to kill it afterwards. Levels are process-wide state, so the fixture sets the ones its
 * tests rely on before connecting. TCP peers are covered by a real loopback connection and by
 * handing made-up peer addresses to the factory.
 */
#include "utility/log_proto.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "utility/address.h"
#include "utility/logger.h"
#include "utility/logger_options.h"
#include "utility/reactor_epoll.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/sockets.h"
#include "utility/testing/temp_dir.h"

namespace utility::logger {
namespace {

using testing::read_available;
using testing::run_until;
using testing::TempDir;

Group threadpool_group("threadpool");

// The control listener the reactor holds (start_control keeps no reference).
boost::shared_ptr<LogProtoFactory> control_listener() {
  auto& reactor = *dynamic_cast<ReactorEpoll*>(Reactor::instance());
  for (auto& protocol : reactor.protocols) {
    // The first match wins, so a test that is done with its listener kills it; otherwise a later
    // lookup could find the old one.
    if (auto factory = boost::dynamic_pointer_cast<LogProtoFactory>(protocol)) return factory;
  }
  return {};
}

// Returns a non-blocking descriptor the caller must close, or -1. EINPROGRESS counts as success,
// so on TCP the connection may still be forming when this returns.
int connect_to(const Address& address) {
  const int fd = socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (::connect(fd, address.sockaddr_ptr(), address.socklen()) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Counts end marks, which tells how many requests have been answered: "OK\nthreadpool 2\nOK\n"
// gives 2. Group lines end in a level number, so they add nothing to the count.
size_t count_replies(const std::string& text) {
  size_t replies = 0;
  for (size_t at = 0; (at = text.find("OK\n", at)) != std::string::npos; at += 3) ++replies;
  for (size_t at = 0; (at = text.find("ERROR\n", at)) != std::string::npos; at += 6) ++replies;
  return replies;
}

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reactor::instance();
    set_default_level(WARNING);
    // An explicit level detaches the group from the default, so a later SETDEFAULT leaves it
    // alone.
    set_level("threadpool", VERBOSE);
    start_control(path);
    client = connect_to(Address(path));
    ASSERT_GE(client, 0);
  }
  void TearDown() override {
    ::close(client);
    if (auto listener = control_listener()) listener->kill();
  }

  // Sends the text in one write and gathers input until enough end marks have come. The outcome of
  // run_until is not checked here: if replies are missing, the short text returned fails the
  // caller's comparison.
  std::string ask(const std::string& request, size_t replies) {
    EXPECT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string received;
    run_until([&] {
      received += read_available(client);
      return count_replies(received) >= replies;
    });
    return received;
  }

  TempDir dir;
  // Initialised from dir, which must therefore be declared before it.
  std::string path = dir.file("logger.ctl");
  int client = -1;
};

TEST_F(ControlSocketTest, RequestsAndReplies) {
  struct Case {
    const char* request;
    size_t replies;
    const char* reply;
  };
  // One connection, in order: later cases see what earlier ones set.
  const Case cases[] = {
      {"get threadpool\r\n", 1, "threadpool 4\nOK\n"},
      {"GET no_such_group\n", 1, "no_such_group 1\nOK\n"},
      {"GET ALL\n", 1, "ALL 1\nOK\n"},
      {"GETDEFAULT\n", 1, "1\nOK\n"},
      {"SET threadpool 9\n", 1, "ERROR\n"},
      {"SET threadpool 10\n", 1, "ERROR\n"},
      {"SeT threadpool 2\nget threadpool\n", 2, "OK\nthreadpool 2\nOK\n"},
      {"SETDEFAULT 3\nGETDEFAULT\n", 2, "OK\n3\nOK\n"},
      {"GET  threadpool\n", 1, "ERROR\n"},
      {"GET threadpool \n", 1, "ERROR\n"},
      {"GET thread-pool\n", 1, "ERROR\n"},
      {"GET\n", 1, "ERROR\n"},
      {"\n", 1, "ERROR\n"},
      {"\r\n", 1, "ERROR\n"},
      {"XGET threadpool\nGETDEFAULT\n", 2, "ERROR\n3\nOK\n"},
      {"GETALLX\n", 1, "ERROR\n"},
      {"SETDEFAULT\n", 1, "ERROR\n"},
      {"SET new_group_made_by_set 5\n", 1, "OK\n"},
      {"REOPEN\n", 1, "ERROR\n"},
      {"REOPEN /no/such/directory/x.log\n", 1, "OK\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request, c.replies), c.reply) << c.request;
  EXPECT_EQ(get_level("threadpool"), 2);
  EXPECT_EQ(threadpool_group.current_level(), 2);
  EXPECT_EQ(get_default_level(), 3);
  EXPECT_EQ(get_level("new_group_made_by_set"), 5);
}

TEST_F(ControlSocketTest, GetAllListsEveryGroupSortedByName) {
  const std::string reply = ask("GETALL\n", 1);
  ASSERT_GE(reply.size(), 3u);
  EXPECT_EQ(reply.substr(reply.size() - 3), "OK\n");
  EXPECT_NE(reply.find("threadpool 4\n"), std::string::npos);
  std::string previous;
  size_t lines = 0;
  for (size_t start = 0, end; (end = reply.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = reply.substr(start, end - start);
    if (line == "OK") break;
    const std::string name = line.substr(0, line.find(' '));
    // Strictly less also rules out duplicates; the empty start value sorts before a non-empty
    // name.
    EXPECT_LT(previous, name);
    previous = name;
    ++lines;
  }
  EXPECT_EQ(lines, list_levels().size());
}

TEST_F(ControlSocketTest, RequestSplitAcrossReadsIsAnsweredOnceComplete) {
  ASSERT_EQ(::write(client, "GET thread", 10), 10);
  // Give the server time to read the first piece: it must not answer yet.
  std::string early;
  bool paused = false;
  // The timer does nothing but end the wait, giving the loop a while in which a premature answer
  // would show.
  Reactor::instance()->set_timer([&paused] { paused = true; }, 20);
  ASSERT_TRUE(run_until([&] {
    early += read_available(client);
    return paused;
  }));
  EXPECT_EQ(early, "");
  EXPECT_EQ(ask("pool\n", 1), "threadpool 4\nOK\n");
}

TEST_F(ControlSocketTest, OverLongRequestIsRefusedAndTheConnectionCloses) {
  // At 11000 bytes without a line end, this exceeds kMaxPending, 10240.
  const std::string flood(11000, 'G');
  ASSERT_EQ(::write(client, flood.data(), flood.size()), 11000);
  std::string received;
  bool closed = false;
  ASSERT_TRUE(run_until([&] {
    char buffer[256];
    ssize_t n;
    while ((n = ::read(client, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
    // Zero means the server closed; -1, as when no data is there yet, keeps the loop waiting.
    closed = n == 0;
    return closed;
  }));
  EXPECT_EQ(received, "ERROR\n");
}

TEST_F(ControlSocketTest, UnixSocketFileIsPrivate) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ControlSocketTest, PeersOfAnotherUserAreCutOff) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Let the other user reach the socket, so that the credential check
  // itself is what refuses it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  int result[2];
  ASSERT_EQ(pipe2(result, O_CLOEXEC | O_NONBLOCK), 0);
  const pid_t child = fork();
  if (child == 0) {
    char verdict = 'x';
    // The group goes first, because after setuid the process lacks the privilege to change it.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const Address address(path);
      if (::connect(fd, address.sockaddr_ptr(), address.socklen()) == 0) {
        ::write(fd, "GETDEFAULT\n", 11);
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // c is end of input, a an answer, e a read error; x stays when the switch of user or the
        // connect failed, so a broken set-up does not pass as a refusal.
        verdict = n == 0 ? 'c' : (n > 0 ? 'a' : 'e');
      }
    }
    ::write(result[1], &verdict, 1);
    // Skips the exit handlers and static destructors inherited from the parent.
    _exit(0);
  }
  ::close(result[1]);
  char verdict = 0;
  // The read end is non-blocking, so the reactor keeps running and can deal with the child while
  // its verdict is awaited.
  ASSERT_TRUE(run_until([&] { return ::read(result[0], &verdict, 1) == 1; }));
  ::close(result[0]);
  // Connected, then cut off without an answer: end of input, or a reset
  // when the request was still unread at the close.
  EXPECT_TRUE(verdict == 'c' || verdict == 'e') << verdict;
}

TEST(ControlSocketTcp, LoopbackPeersAreServed) {
  Reactor::instance();
  start_control("tcp:127.0.0.1:0");
  auto listener = control_listener();
  ASSERT_TRUE(listener);
  Address::Storage storage;
  socklen_t length = sizeof storage;
  // Port 0 lets the kernel choose a free port; the bound address tells which one.
  getsockname(listener->fd, &storage.generic, &length);
  Address address;
  address.assign(&storage.generic, length);
  const int client = connect_to(address);
  ASSERT_GE(client, 0);
  // Until the connect completes the write fails, so it is retried.
  ASSERT_TRUE(run_until([&] { return ::write(client, "GETDEFAULT\n", 11) == 11; }));
  std::string received;
  ASSERT_TRUE(run_until([&] {
    received += read_available(client);
    return count_replies(received) == 1;
  }));
  EXPECT_EQ(received, std::to_string(get_default_level()) + "\nOK\n");
  ::close(client);
  listener->kill();
}

}  // namespace
}  // namespace utility::logger

namespace utility::logger {
namespace {

TEST(ControlSocketTcp, RemotePeersAreRefused) {
  LogProtoFactory factory;
  struct Case {
    const char* address;
    bool served;
  };
  // The second address shows that the whole 127 block counts as loopback, not just its usual host.
  const Case cases[] = {{"127.0.0.1", true}, {"127.1.2.3", true}, {"10.0.0.1", false}, {"192.168.1.20", false}};
  for (const Case& c : cases) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(40000);
    inet_pton(AF_INET, c.address, &peer.sin_addr);
    const bool served = factory.create(reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != nullptr;
    EXPECT_EQ(served, c.served) << c.address;
  }
}

}  // namespace
}  // namespace utility::logger
