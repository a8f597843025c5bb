// A filter's HTTP control answer and its delayed work, driven by the real
// reactor and a real server connection on loopback.
#include <atomic>
#include <latch>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "filter/filter.h"
#include "filter/testing/recorder.h"
#include "utility/http/server.h"
#include "utility/http/server_test_support.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using utility::http::testing::Client;
using utility::http::testing::Transport;

// Hands every request to the node under test, as the monitor does.
class ControlServer : public utility::http::Server {
public:
    void on_request() override {
        // The node takes a pointer to the server base class, so the shared pointer is cast; it
        // shares ownership with the connection rather than making a second owner.
        node->on_http(boost::static_pointer_cast<utility::http::Server>(shared_from_this()));
    }
    FilterBase::Ptr node;
};

class FilterControlTest : public ::testing::Test {
protected:
    void SetUp() override { utility::Reactor::instance(); }
    void TearDown() override {
        // A test that never calls ask() leaves both pointers null, and a connection that has
        // already closed has a negative descriptor; neither must be killed here.
        if (client && client->fd >= 0) client->kill();
        if (server && server->fd >= 0) server->kill();
    }
    // Sends one fixed GET over a connected socket pair and runs the loop until the blank line that
    // ends the headers arrives. The expected answers carry Content-Length: 0, so that blank line
    // is also the end of the response; an answer with a body could be returned cut short.
    std::string ask(const FilterBase::Ptr& node) {
        auto [server_fd, client_fd] =
            utility::http::testing::connected_pair(Transport::unix_socket, dir.file("control.sock"));
        server = boost::make_shared<ControlServer>();
        // Set before attach(), because on_request() uses the node without a null check.
        server->node = node;
        server->attach(server_fd);
        client = boost::make_shared<Client>();
        client->attach(client_fd);
        const std::string request = "GET /module/unknown HTTP/1.1\r\nHost: x\r\n\r\n";
        EXPECT_EQ(::send(client->fd, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        EXPECT_TRUE(utility::testing::run_until([&] { return client->received.find("\r\n\r\n") != std::string::npos; }));
        return client->received;
    }
    // Declared first so that it is destroyed last, after the connections whose socket file lives
    // in it.
    utility::testing::TempDir dir;
    boost::shared_ptr<ControlServer> server;
    boost::shared_ptr<Client> client;
};

TEST_F(FilterControlTest, NodesWithoutControlAnswerNotFoundWithTheirName) {
    auto named = boost::make_shared<testing::Recorder>();
    named->set_name("scaler1");
    EXPECT_EQ(ask(named),
              "HTTP/1.1 404 Not found\r\nContent-Length: 0\r\nX-Lumora-Module: scaler1\r\n"
              "Connection: Keep-Alive\r\n\r\n");
}

TEST_F(FilterControlTest, UnnamedNodesAndPipesAnswerWithAnEmptyName) {
    // The pipe does not forward on_http() to its ends: it answers itself, and its own name is
    // never set.
    const auto pipe = make_pipe(boost::make_shared<testing::Recorder>(), boost::make_shared<testing::Recorder>());
    EXPECT_EQ(ask(pipe),
              "HTTP/1.1 404 Not found\r\nContent-Length: 0\r\nX-Lumora-Module: \r\n"
              "Connection: Keep-Alive\r\n\r\n");
}

TEST_F(FilterControlTest, ScheduledWorkRunsOnTheFiltersWorker) {
    auto filter = boost::make_shared<testing::Recorder>();
    std::latch ran(1);
    std::thread::id ran_on;
    filter->schedule([&] {
        // Written before count_down(), so the test thread can read it without a race once
        // ran.wait() returns. That wait also keeps the captured locals alive until the worker is
        // done with them.
        ran_on = std::this_thread::get_id();
        ran.count_down();
    }, 5);
    // Timers fire in due order: once this one has, the scheduled command is
    // on its way to the worker.
    bool later = false;
    utility::Reactor::instance()->set_timer([&] { later = true; }, 6);
    EXPECT_TRUE(utility::testing::run_until([&] { return later; }));
    ran.wait();
    EXPECT_NE(ran_on, std::this_thread::get_id());

    // With no owning shared pointer the call itself throws, instead of leaving a timer behind for
    // an object on the stack.
    testing::Recorder unowned;
    EXPECT_THROW(unowned.schedule([] {}, 1), boost::bad_weak_ptr);
}

TEST_F(FilterControlTest, ScheduledWorkOfADestroyedFilterIsDropped) {
    auto filter = boost::make_shared<testing::Recorder>();
    std::atomic<bool> ran{false};
    filter->schedule([&] { ran = true; }, 1);
    // Drops the only owner the test holds before the loop is run, so the delayed work comes due
    // with no filter left to run it.
    filter.reset();
    bool later = false;
    // Due well after the 1 ms work, so when it fires the dropped function has had its chance to
    // run and the check below means something.
    utility::Reactor::instance()->set_timer([&] { later = true; }, 20);
    EXPECT_TRUE(utility::testing::run_until([&] { return later; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zq::vornik::lumora
