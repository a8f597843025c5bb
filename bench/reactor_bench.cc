// Event loop throughput on loopback: connections accepted per second by a
// listener, and bytes per second sent through a connection's queued output,
// next to a plain blocking write loop over the same kind of socket (the
// floor no queueing layer can beat).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "utility/address.h"
#include "utility/logger.h"
#include "utility/protocol.h"
#include "utility/reactor.h"
#include "utility/socket_options.h"
#include "utility/stream_factory.h"

namespace {

// Measures the event loop over loopback TCP, with the reactor driven by hand from the benchmark
// thread. The accept benchmark opens one client at a time and runs the reactor until Counted has
// raised this counter. The two write benchmarks send the same pieces over a loopback pair while a
// second thread reads the other end, once through a Protocol's queue and once with plain write().
// In both, the sending side must be closed before the reader thread is joined.
std::atomic<int> accepted_count{0};

class Counted : public utility::Protocol {
 public:
  // Counts the connection and drops it straight away, so accepted sockets do not pile up during
  // the run.
  void on_attach() override {
    accepted_count.fetch_add(1);
    kill();
  }
};

// Listeners here bind to port 0, which lets the kernel choose a free port; getsockname() is how
// the real one is learned. The length goes in as the buffer size and comes back as the address
// size.
utility::Address bound_address(int fd) {
  utility::Address::Storage storage;
  socklen_t length = sizeof storage;
  getsockname(fd, &storage.generic, &length);
  utility::Address address;
  address.assign(&storage.generic, length);
  return address;
}

void quiet_logs() {
  for (const char* group : {"factory", "protocol", "logReactor", "writecallback", "iovec"}) {
    utility::logger::set_level(group, utility::logger::ERROR);
  }
}

void BM_AcceptConnections(benchmark::State& state) {
  quiet_logs();
  utility::Reactor* reactor = utility::Reactor::instance();
  auto listener = boost::make_shared<utility::SimpleGenericFactory<Counted>>();
  listener->listen(utility::Address("tcp:127.0.0.1:0"), 128);
  const utility::Address address = bound_address(listener->fd);
  for (auto _ : state) {
    // Read before connecting. Only reactor->run() on this thread can raise the counter, so it
    // cannot move before the wait loop starts.
    const int expected = accepted_count.load() + 1;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the handshake from the listen backlog, so this blocking call returns
    // even though the reactor has not accepted yet.
    if (connect(client, address.sockaddr_ptr(), address.socklen()) != 0) {
      state.SkipWithError("connect failed");
      close(client);
      break;
    }
    while (accepted_count.load() < expected) reactor->run();
    close(client);
  }
  state.SetItemsProcessed(state.iterations());
  listener->kill();
}
BENCHMARK(BM_AcceptConnections)->UseRealTime();

// Drains the peer end until it sees end of input.
std::thread start_drain(int fd) {
  // read() gives 0 once the peer closes and -1 on error; either ends the thread. The descriptor
  // stays the caller's to close, after the join.
  return std::thread([fd] {
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
  });
}

// Leaves the writing end in fds[0] and the reading end in fds[1]. One thread can do both halves
// because connect() needs only the backlog, not a running accept. The listener is no longer needed
// once the pair exists.
void loopback_pair(int fds[2]) {
  const int listener = utility::listen_socket(utility::Address("tcp:127.0.0.1:0").sockaddr_ptr(),
                                              sizeof(sockaddr_in), 1);
  const utility::Address address = bound_address(listener);
  fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  connect(fds[0], address.sockaddr_ptr(), address.socklen());
  fds[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
}

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kPiecesPerIteration = 256;  // 16 MiB

void BM_ProtocolWrite(benchmark::State& state) {
  quiet_logs();
  utility::Reactor* reactor = utility::Reactor::instance();
  const std::string piece(kPiece, 'x');
  int fds[2];
  loopback_pair(fds);
  std::thread drain = start_drain(fds[1]);
  auto connection = boost::make_shared<utility::Protocol>();
  connection->attach(fds[0]);
  // The reactor and the benchmark share this thread, so a write that blocked on a full socket
  // buffer would stall both.
  utility::set_nonblocking(fds[0]);
  // Argument 0 takes the write() path and 1 the append() path. For the latter, piece must stay
  // valid while queued: it is const, and the queue is emptied before an iteration ends.
  const bool by_reference = state.range(0) != 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kPiecesPerIteration; ++i) {
      if (by_reference) {
        connection->append(piece.data(), piece.size());
      } else {
        connection->write(piece.data(), piece.size());
      }
      // Keep the queue short, as a server that watches its output would.
      while (connection->write_queue_size() > 4 * kPiece) reactor->run();
    }
    while (!connection->write_queue.empty()) reactor->run();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPiecesPerIteration));
  // Ending the connection lets the reader see end of input; joining first would wait forever.
  // fds[0] was handed to the connection, so only fds[1] is closed here.
  connection->kill();
  drain.join();
  close(fds[1]);
}
BENCHMARK(BM_ProtocolWrite)->Arg(0)->Arg(1)->ArgName("append")->UseRealTime();

void BM_BlockingWriteFloor(benchmark::State& state) {
  const std::string piece(kPiece, 'x');
  int fds[2];
  loopback_pair(fds);
  std::thread drain = start_drain(fds[1]);
  for (auto _ : state) {
    for (size_t i = 0; i < kPiecesPerIteration; ++i) {
      // write() may accept only part of the data: if it takes 40000 of 65536 bytes, the next call
      // starts at offset 40000 with 25536 left.
      size_t sent = 0;
      while (sent < piece.size()) {
        const ssize_t n = write(fds[0], piece.data() + sent, piece.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPiecesPerIteration));
  // The reader is joined before its descriptor is closed, so the number cannot be reused while the
  // thread still reads from it.
  close(fds[0]);
  drain.join();
  close(fds[1]);
}
BENCHMARK(BM_BlockingWriteFloor)->UseRealTime();

}  // namespace
