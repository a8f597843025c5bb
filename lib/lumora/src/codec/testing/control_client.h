#pragma once

// Sends one control request to a filter over a real HTTP connection on a
// loopback socket pair and returns the whole answer, driving the test
// thread's reactor as the monitor would.

#include <string>

#include <boost/make_shared.hpp>

#include "filter/filter_base.h"
#include "utility/http/server.h"
#include "utility/http/server_test_support.h"
#include "utility/testing/run_loop.h"

namespace zq::vornik::lumora::testing {

class ControlServer : public utility::http::Server {
public:
    explicit ControlServer(FilterBase& filter) : filter_(filter) {}
    void on_request() override {
        filter_.on_http(boost::static_pointer_cast<utility::http::Server>(shared_from_this()));
    }

private:
    FilterBase& filter_;
};

// The answer's bytes: status line, headers and body.
inline std::string control_request(FilterBase& filter, const std::string& method,
                                   const std::string& path) {
    auto [server_fd, client_fd] =
        utility::http::testing::connected_pair(utility::http::testing::Transport::tcp, "");
    auto server = boost::make_shared<ControlServer>(filter);
    server->attach(server_fd);
    auto client = boost::make_shared<utility::http::testing::Client>();
    client->attach(client_fd);
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n";
    ::send(client->fd, request.data(), request.size(), MSG_NOSIGNAL);
    auto complete = [&] {
        const auto head_end = client->received.find("\r\n\r\n");
        if (head_end == std::string::npos) return client->ended;
        const auto length_at = client->received.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > head_end) return true;
        const std::size_t length = std::stoul(client->received.substr(length_at + 16));
        return client->received.size() >= head_end + 4 + length;
    };
    utility::testing::run_until(complete, 5000);
    std::string answer = client->received;
    client->kill();
    server->kill();
    return answer;
}

// The body of an answer.
inline std::string body_of(const std::string& answer) {
    const auto head_end = answer.find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

}  // namespace zq::vornik::lumora::testing
