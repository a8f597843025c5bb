/*
 * Exercises the listener over real loopback and unix sockets on the shared reactor. Tests connect
 * clients first and then call pub_on_read by hand, so one accept pass can be checked without
 * running the loop; run_until is used where a timer or a reactor event must do the work. accept4
 * is replaced for the whole process, and errors queued in injected_accept_errors are used up
 * before a real accept happens. RecordingFactory decides what becomes of each connection and keeps
 * those it made for the checks and for TearDown.
 */
#include "utility/stream_factory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "utility/os_error.h"
#include "utility/reactor_epoll.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

// Errors injected into the next accept4 calls of the process, then the
// real call.
static std::vector<int> injected_accept_errors;

extern "C" int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
  using Accept4 = int (*)(int, struct sockaddr*, socklen_t*, int);
  // RTLD_NEXT finds the definition after this one in the search order; an ordinary lookup could
  // return this very function and recurse.
  static Accept4 real = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
  if (!injected_accept_errors.empty()) {
    // A queued error takes nothing from the listen backlog: with three queued, three calls fail in
    // order and the fourth accepts the waiting client.
    errno = injected_accept_errors.front();
    injected_accept_errors.erase(injected_accept_errors.begin());
    return -1;
  }
  return real(fd, address, length, flags);
}

namespace utility {
namespace {

using testing::run_until;
using testing::TempDir;

class Accepted : public Protocol {
 public:
  void on_attach() override { attached = true; }
  bool attached = false;
};

// Keeps what it made; a policy decides per connection.
class RecordingFactory : public StreamFactory {
 public:
  enum Policy { kAccept, kRefuse, kThrow };

  // Uses one policy per call and accepts once the list is empty. The family is recorded first, so
  // refused and failing connections are counted in peer_families too.
  boost::shared_ptr<Protocol> create(const sockaddr* peer, socklen_t) override {
    peer_families.push_back(peer->sa_family);
    const Policy policy = policies.empty() ? kAccept : policies.front();
    if (!policies.empty()) policies.erase(policies.begin());
    if (policy == kThrow) throw std::runtime_error("cannot serve");
    if (policy == kRefuse) return nullptr;
    auto made = boost::make_shared<Accepted>();
    // This second reference keeps the object available to the test even if the reactor lets go of
    // its own.
    connections.push_back(made);
    return made;
  }

  std::vector<Policy> policies;
  std::vector<int> peer_families;
  std::vector<boost::shared_ptr<Accepted>> connections;
};

// A blocking client socket connected to the listener.
int connect_client(const Address& address) {
  // The kernel completes the connection into the backlog, so connect returns before anything was
  // accepted and a single thread can play both sides.
  const int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, address.sockaddr_ptr(), address.socklen()) != 0) throw OSError(errno, "test connect");
  return fd;
}

// The address the listener really got (port 0 becomes a real port).
Address bound_address(int fd) {
  Address::Storage storage;
  socklen_t length = sizeof storage;
  getsockname(fd, &storage.generic, &length);
  Address address;
  address.assign(&storage.generic, length);
  return address;
}

// True only at end of stream. The read blocks, so a connection left open and silent would hang
// here instead of giving false.
bool peer_closed(int fd) {
  char byte;
  return ::read(fd, &byte, 1) == 0;
}

class StreamFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reactor::instance();
    factory = boost::make_shared<RecordingFactory>();
    // Port 0 lets the kernel pick a free port, which must then be read back from the descriptor
    // before clients can connect.
    factory->listen(Address("tcp:127.0.0.1:0"), 16);
    address = bound_address(factory->fd);
  }
  void TearDown() override {
    for (int fd : clients) ::close(fd);
    // A descriptor may already be -1, as the factory's is after a throwing create, so only objects
    // that still hold one are killed.
    for (auto& connection : factory->connections) {
      if (connection->fd >= 0) connection->kill();
    }
    if (factory->fd >= 0) factory->kill();
  }
  int client() {
    clients.push_back(connect_client(address));
    return clients.back();
  }

  boost::shared_ptr<RecordingFactory> factory;
  Address address;
  std::vector<int> clients;
};

TEST_F(StreamFactoryTest, OneReadEventAcceptsEveryPendingConnection) {
  for (int i = 0; i < 10; ++i) client();
  // All ten clients fit in the backlog of 16 and are waiting when this single call starts.
  factory->pub_on_read();
  ASSERT_EQ(factory->connections.size(), 10u);
  for (auto& connection : factory->connections) {
    EXPECT_TRUE(connection->attached);
    EXPECT_GE(connection->fd, 0);
  }
  EXPECT_EQ(factory->peer_families, std::vector<int>(10, AF_INET));
}

TEST_F(StreamFactoryTest, RefusedAndFailedConnectionsAreClosed) {
  // Connections are accepted in the order they arrived, so kRefuse meets the first client and
  // kAccept the second.
  factory->policies = {RecordingFactory::kRefuse, RecordingFactory::kAccept};
  const int refused = client();
  const int served = client();
  factory->pub_on_read();
  EXPECT_TRUE(peer_closed(refused));
  ASSERT_EQ(factory->connections.size(), 1u);
  (void)served;

  // A failing create ends the listener, but never leaks the descriptor.
  factory->policies = {RecordingFactory::kThrow};
  const int failed = client();
  factory->pub_on_read();
  EXPECT_TRUE(peer_closed(failed));
  EXPECT_EQ(factory->fd, -1);
}

TEST_F(StreamFactoryTest, TransientAcceptErrorsKeepTheListener) {
  const int listening_fd = factory->fd;
  client();
  // One pass must get through all three errors and still accept the waiting client; stopping at
  // the first would leave connections empty.
  injected_accept_errors = {ECONNABORTED, EPROTO, EINTR};
  factory->pub_on_read();
  EXPECT_EQ(factory->fd, listening_fd);
  EXPECT_EQ(factory->connections.size(), 1u);
  // masks is indexed by descriptor. Keeping the descriptor is not enough: without EPOLLIN the
  // reactor would report no further connections.
  EXPECT_NE(dynamic_cast<ReactorEpoll*>(Reactor::instance())->masks[static_cast<size_t>(listening_fd)] & EPOLLIN, 0u);
}

TEST_F(StreamFactoryTest, OtherAcceptErrorsReopenTheListenerOnTheSameAddress) {
  injected_accept_errors = {EBADF};
  factory->pub_on_read();
  ASSERT_GE(factory->fd, 0);
  // Listening again on "port 0" picks a new port.
  address = bound_address(factory->fd);
  client();
  // Here the reactor has to deliver the read event itself, which shows that the new descriptor is
  // registered with it.
  ASSERT_TRUE(run_until([&] { return factory->connections.size() == 1; }));
}

TEST_F(StreamFactoryTest, ExhaustedDescriptorsThrottleForASecond) {
  ReactorEpoll& reactor = *dynamic_cast<ReactorEpoll*>(Reactor::instance());
  client();
  // The single error is used up by the next call, so the client stays in the backlog and is there
  // when accepting resumes.
  injected_accept_errors = {EMFILE};
  factory->pub_on_read();
  EXPECT_TRUE(factory->connections.empty());
  EXPECT_EQ(reactor.masks[static_cast<size_t>(factory->fd)] & EPOLLIN, 0u);
  // No new client connects: the one left waiting is accepted once read interest is back on.
  ASSERT_TRUE(run_until([&] { return factory->connections.size() == 1; }));
  EXPECT_NE(reactor.masks[static_cast<size_t>(factory->fd)] & EPOLLIN, 0u);
}

TEST_F(StreamFactoryTest, ListeningOnATakenAddressNamesBindAndTheAddress) {
  auto second = boost::make_shared<RecordingFactory>();
  try {
    second->listen(address, 1);
    FAIL() << "the address is taken";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value, EADDRINUSE);
    const std::string expected = ":bind " + address.to_string();
    // Only the end of the message is compared, so whatever precedes the step and the address does
    // not matter.
    const std::string text = e.what();
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  }
}

TEST(SimpleGenericFactory, UnixSocketConnectionsAreAttachedAndReady) {
  Reactor::instance();
  TempDir dir;
  const Address address(dir.file("listener.sock"));
  auto factory = boost::make_shared<SimpleGenericFactory<Accepted>>();
  factory->listen(address, 3);
  const int client_fd = connect_client(address);
  factory->pub_on_read();
  // The accepted connection is owned by the reactor: find it by its peer.
  ReactorEpoll& reactor = *dynamic_cast<ReactorEpoll*>(Reactor::instance());
  std::vector<boost::shared_ptr<Protocol>> found;
  for (auto& protocol : reactor.protocols) {
    // dynamic_cast gives null for a null pointer as well as for another type, so empty entries and
    // unrelated protocols are both skipped.
    auto* accepted = dynamic_cast<Accepted*>(protocol.get());
    if (accepted != nullptr && accepted->attached) found.push_back(protocol);
  }
  EXPECT_EQ(found.size(), 1u);
  // Killing in a second loop keeps the walk over reactor.protocols free of changes made by kill.
  for (auto& protocol : found) protocol->kill();
  ::close(client_fd);
  factory->kill();
}

}  // namespace
}  // namespace utility
