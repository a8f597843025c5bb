/*
 * Checks the socket option helpers against real descriptors: a file, pipes, TCP sockets and a unix
 * socket pair. Values are read back through fcntl and getsockopt instead of being taken from the
 * helpers, and the failure cases compare the complete error text. Fd closes the descriptors when a
 * test leaves early through an ASSERT.
 */
#include "utility/socket_options.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "utility/address.h"
#include "utility/os_error.h"
#include "utility/testing/temp_dir.h"

namespace utility {
namespace {

// Owns one descriptor and closes it on scope exit. A negative value, as left by a failed open or
// socket call, is accepted and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int int_option(int fd, int level, int name) {
  // Starts at -1 so that a failed getsockopt cannot pass for an option that reads 0 or 1.
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
  return value;
}

TEST(SocketOptionsTest, NonblockingKeepsOtherStatusFlags) {
  testing::TempDir dir;
  // O_APPEND is there to be lost: a helper that set O_NONBLOCK without reading the old flags would
  // clear it.
  Fd file(open(dir.file("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
  ASSERT_GE(file.get(), 0);
  set_nonblocking(file.get());
  int flags = fcntl(file.get(), F_GETFL);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_TRUE(flags & O_APPEND);
}

TEST(SocketOptionsTest, CloexecSetsDescriptorFlag) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Fd reader(pipe_fds[0]), writer(pipe_fds[1]);
  set_cloexec(reader.get());
  EXPECT_TRUE(fcntl(reader.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(SocketOptionsTest, TcpOptionsReachTheSocket) {
  Fd tcp(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(tcp.get(), 0);
  set_nodelay(tcp.get(), 1);
  EXPECT_EQ(int_option(tcp.get(), IPPROTO_TCP, TCP_NODELAY), 1);
  set_tcp_cork(tcp.get(), 1);
  EXPECT_EQ(int_option(tcp.get(), IPPROTO_TCP, TCP_CORK), 1);
  // Cork is switched off again and read back, which shows that the value is passed on and not just
  // a fixed 1.
  set_tcp_cork(tcp.get(), 0);
  EXPECT_EQ(int_option(tcp.get(), IPPROTO_TCP, TCP_CORK), 0);
  set_linger(tcp.get(), 1, 5);
  linger value {};
  socklen_t size = sizeof value;
  ASSERT_EQ(getsockopt(tcp.get(), SOL_SOCKET, SO_LINGER, &value, &size), 0);
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 5);
}

TEST(SocketOptionsTest, QueueAndInfoOfConnectedSocket) {
  Fd listener(socket(AF_INET, SOCK_STREAM, 0));
  // Port 0 lets the kernel pick a free port; getsockname below finds out which one, so the test
  // cannot collide with a port in use.
  Address loopback("127.0.0.1:0");
  ASSERT_EQ(bind(listener.get(), loopback.sockaddr_ptr(), loopback.socklen()), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  EXPECT_EQ(tcp_info(listener.get()).tcpi_state, TCP_LISTEN);

  Address bound;
  socklen_t size = sizeof bound.storage;
  ASSERT_EQ(getsockname(listener.get(), bound.sockaddr_ptr(), &size), 0);
  Fd client(socket(AF_INET, SOCK_STREAM, 0));
  // This blocking connect returns before accept is called, because the kernel completes the
  // handshake for a listening socket by itself.
  ASSERT_EQ(connect(client.get(), bound.sockaddr_ptr(), size), 0);
  Fd server(accept(listener.get(), nullptr, nullptr));
  ASSERT_GE(server.get(), 0);
  // Nothing has been sent, so nothing can be waiting for acknowledgement.
  EXPECT_EQ(outq_size(client.get()), 0);
  EXPECT_EQ(tcp_info(client.get()).tcpi_state, TCP_ESTABLISHED);
}

TEST(SocketOptionsTest, NonSocketsAndUnixSocketsAreTolerated) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Fd reader(pipe_fds[0]), writer(pipe_fds[1]);
  EXPECT_EQ(outq_size(writer.get()), 0);
  // Zero is no TCP state, since the kernel numbers them from 1, so it can only come from the
  // zeroed result for non-sockets.
  EXPECT_EQ(tcp_info(writer.get()).tcpi_state, 0);
  EXPECT_NO_THROW(set_nodelay(writer.get(), 1));
  EXPECT_NO_THROW(set_linger(writer.get(), 1, 0));
  EXPECT_NO_THROW(set_tcp_cork(writer.get(), 1));

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd left(pair[0]), right(pair[1]);
  // Unlike a pipe, a unix socket is a socket and fails with a different error, so this covers
  // another part of the ignore list.
  EXPECT_NO_THROW(set_tcp_cork(left.get(), 1));
}

TEST(SocketOptionsTest, FailuresNameDescriptorAndOption) {
  // The lambdas capture nothing and so convert to plain function pointers, which lets helpers with
  // different parameters share one table.
  struct Case {
    void (*call)(int);
    const char* expected;
  } cases[] = {
      {[](int fd) { set_nonblocking(fd); }, "errno=9(Bad file descriptor):fd=-1:fcntl(O_NONBLOCK)"},
      {[](int fd) { set_cloexec(fd); }, "errno=9(Bad file descriptor):fd=-1:fcntl(FD_CLOEXEC)"},
      {[](int fd) { outq_size(fd); }, "errno=9(Bad file descriptor):fd=-1:ioctl(SIOCOUTQ)"},
      {[](int fd) { tcp_info(fd); }, "errno=9(Bad file descriptor):fd=-1:getsockopt(TCP_INFO)"},
      {[](int fd) { set_linger(fd, 1, 1); }, "errno=9(Bad file descriptor):fd=-1:SO_LINGER"},
      {[](int fd) { set_nodelay(fd, 1); }, "errno=9(Bad file descriptor):fd=-1:TCP_NODELAY"},
      {[](int fd) { set_tcp_cork(fd, 1); }, "errno=9(Bad file descriptor):fd=-1:TCP_CORK"},
  };
  for (const auto& c : cases) {
    try {
      c.call(-1);
      // Reached only if the call did not throw; ADD_FAILURE records that and lets the remaining
      // cases run.
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      EXPECT_EQ(e.errno_value, EBADF);
    }
  }
}

}  // namespace
}  // namespace utility
