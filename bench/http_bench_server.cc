// A trivial HTTP server for http_server_bench.sh: every request is answered
// 200 with a short fixed body, keep-alive as the request allows.
//   http_bench_server 127.0.0.1:8080
#include <signal.h>

#include <cstdio>
#include <exception>

#include "utility/address.h"
#include "utility/http/server.h"
#include "utility/reactor.h"
#include "utility/stream_factory.h"

namespace {

// Answers each request with the same short plain-text body, while main listens on the address
// given as its one argument and drives the reactor loop on its own thread.
class HelloServer : public utility::http::Server {
public:
    void on_request() override {
        utility::http::Response answer;
        answer.status = 200;
        answer.reason = "OK";
        answer.headers.emplace_back("Content-Type", "text/plain");
        answer.append("hello\n");
        respond(answer);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s host:port|/unix/path\n", argv[0]);
        return 2;
    }
    // Writing to a connection the client has closed raises SIGPIPE, which by default ends the
    // process; when ignored, the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    try {
        auto listener = boost::make_shared<utility::SimpleGenericFactory<HelloServer>>();
        listener->listen(utility::Address(argv[1]), 511);
        // The body is empty because run() does the work. Either condition ends the loop and leads
        // to exit status 0.
        while (!utility::Reactor::stopped() && utility::Reactor::instance()->run()) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
