/*
 * Connects a recording protocol to real Unix and loopback TCP listeners. The cases cover a connect
 * that completes at once, one finished by the reactor, a refusal, and errors thrown straight to
 * the caller. Cases that need the reactor drive it with run_until on the test thread.
 */
#include "utility/connect.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "utility/address.h"
#include "utility/os_error.h"
#include "utility/protocol.h"
#include "utility/stream_factory.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/sockets.h"
#include "utility/testing/temp_dir.h"

namespace utility {
namespace {

using testing::read_available;
using testing::run_until;
using testing::TempDir;

// Counts on_attach calls rather than setting a flag, so a repeated call would show.
class Client : public Protocol {
 public:
  void on_attach() override { ++attached; }
  void on_disconnect() override { disconnected = true; }
  int attached = 0;
  bool disconnected = false;
};

// A plain listening socket whose pending connections the test accepts.
struct Listener {
  // The address is read back from the socket because port 0 lets the kernel choose; clients need
  // the real port.
  explicit Listener(const Address& where) : fd(listen_socket(where.sockaddr_ptr(), where.socklen(), 8)) {
    Address::Storage storage;
    socklen_t length = sizeof storage;
    getsockname(fd, &storage.generic, &length);
    address.assign(&storage.generic, length);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int accept_one() const { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

  int fd;
  Address address;
};

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { Reactor::instance(); }
  // A test may leave the client attached; killing it keeps its descriptor out of the next test.
  void TearDown() override {
    if (client->fd >= 0) client->kill();
  }
  boost::shared_ptr<Client> client = boost::make_shared<Client>();
};

// A Unix connect to a listener with room in its backlog succeeds immediately, so on_attach has run
// and nothing is queued when connect returns.
TEST_F(ConnectTest, UnixConnectCompletesAtOnce) {
  TempDir dir;
  Listener listener(Address(dir.file("s.sock")));
  connect(client, listener.address);
  EXPECT_EQ(client->attached, 1);
  EXPECT_TRUE(client->write_queue.empty());
  EXPECT_GE(client->fd, 0);
}

TEST_F(ConnectTest, DataWaitsForTheConnectionAndThenFollows) {
  Listener listener(Address("tcp:127.0.0.1:0"));
  connect(client, listener.address);
  // Written before the reactor has run, so on a pending connect these bytes line up behind the
  // ConnectingTask.
  client->write("hello", 5);
  ASSERT_TRUE(run_until([&] { return client->attached == 1 && client->write_queue.empty(); }));
  const int server = listener.accept_one();
  ASSERT_GE(server, 0);
  std::string received;
  char buffer[16];
  // A stream may deliver the five bytes in pieces. The accepted socket is blocking, so read waits
  // for the rest.
  while (received.size() < 5) {
    const ssize_t n = ::read(server, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, "hello");
  ::close(server);
}

TEST_F(ConnectTest, RefusedConnectEndsInTheWriteFailurePath) {
  // A port that was just free: nothing listens there.
  Address refused;
  {
    // The probe closes at the end of this block, which leaves its port without a listener.
    Listener probe(Address("tcp:127.0.0.1:0"));
    refused = probe.address;
  }
  try {
    connect(client, refused);
  } catch (const OSError& e) {
    // Loopback may refuse at once; that is the caller's error then.
    EXPECT_EQ(e.errno_value, ECONNREFUSED);
    return;
  }
  // The refusal arrives through the reactor, and the descriptor going back to -1 marks the end of
  // the failure path.
  ASSERT_TRUE(run_until([&] { return client->fd == -1; }));
  EXPECT_EQ(client->attached, 0);
}

TEST_F(ConnectTest, ReleasedProtocolMakesThePendingTaskFinishQuietly) {
  auto owner = boost::make_shared<Client>();
  ConnectingTask task(owner);
  owner.reset();
  // With the owner gone, write must return before using the descriptor, so -1 does no harm.
  EXPECT_TRUE(task.write(-1));
}

TEST_F(ConnectTest, BindToALocalAddressAndSocketErrorsAreThrown) {
  Listener listener(Address("tcp:127.0.0.1:0"));
  // Local port 0 exercises the bind step while leaving the port choice to the kernel.
  connect(client, listener.address, Address("tcp:127.0.0.1:0"));
  ASSERT_TRUE(run_until([&] { return client->attached == 1; }));
  client->kill();

  auto unreachable = boost::make_shared<Client>();
  TempDir dir;
  // No socket exists at this path, so connect fails before attach and the protocol keeps fd at -1.
  EXPECT_THROW(connect(unreachable, Address(dir.file("nobody.sock"))), OSError);
  EXPECT_EQ(unreachable->fd, -1);
}

}  // namespace
}  // namespace utility
