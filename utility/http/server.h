#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "utility/http/error.h"
#include "utility/http/head_end_scanner.h"
#include "utility/http/headers_parser.h"
#include "utility/http/request_parser.h"
#include "utility/http/response.h"
#include "utility/http/url.h"
#include "utility/protocol.h"

namespace utility::http {

// One server-side HTTP/1.x connection. Subclasses override on_request and
// answer with respond (at once or later, on the reactor thread). Requests
// are answered strictly one after the other: while one is being answered
// reading stops, and pipelined bytes wait for the next request.
class Server : public utility::Protocol {
public:
    enum State : int32_t { idle = 0, reading_head = 1, reading_body = 2, answering = 3, closing = 4 };

    // How much one request may bring; past these the answer is 431 (head)
    // or 413 (body) and the connection closes.
    struct Limits {
        std::size_t head = 64 * 1024;
        uint64_t body = 64ull * 1024 * 1024;
    };
    // The limits new connections start with; a service may change them
    // before it listens.
    static Limits& default_limits();

    Server();
    ~Server() override;

    void on_data(const char* data, std::size_t length) override;
    void on_eof() override;

    // A piece of the body and how many body bytes are still expected after
    // it (0 when the body is complete, also with an empty piece).
    virtual void on_body_data(const char* data, std::size_t length, uint64_t remaining);
    virtual void on_body(const char* data, std::size_t length, uint64_t offset);
    virtual void on_request();

    // The first query parameter of that exact name.
    boost::optional<std::string> param(const std::string& name) const;
    // Whether the connection closes after the current answer.
    bool must_close() const;

    void respond(Response& response);
    void respond();
    Response& response();
    // A ready-made answer: status line, headers, blank line and body.
    void respond_raw(const char* text);
    // Answers with the code and reason and closes the connection.
    void respond_error(int code, const char* reason);
    void finish_response();

    State state() const { return state_; }
    // Bytes received behind the request being answered.
    std::size_t pending_input_size() const { return pending_input_.size(); }

    // The current request, valid from its parsed head until the next head.
    boost::optional<RequestParser> request_line;
    boost::optional<HeadersParser> headers;
    boost::optional<Url> target;
    std::string host;
    std::string body;
    Limits limits;

private:
    void receive(const char* data, std::size_t length);
    void read_head(const char* data, std::size_t length);
    void parse_head();
    void read_body(const char* data, std::size_t length);
    void complete(const char* last, std::size_t last_length, const char* rest, std::size_t rest_length);
    void hold(const char* data, std::size_t length);
    bool peer_ended() const;
    bool gone() const;
    void enable_reading();
    void disable_reading();
    template <typename Action>
    void guarded(Action action);

    State state_ = idle;
    std::vector<char> pending_input_;
    std::vector<char> head_buffer_;
    HeadEndScanner head_end_;
    boost::optional<Response> response_;
    mutable boost::optional<std::map<std::string, std::string>> params_;
    uint64_t body_remaining_ = 0;
    uint64_t body_offset_ = 0;
    // A body without Content-Length lasts until the peer ends its sending.
    bool body_until_eof_ = false;
    // Set by an error answer: the connection closes whatever the request
    // asked for.
    bool close_after_answer_ = false;
    std::size_t max_pending_ = 8192;
    std::chrono::steady_clock::time_point request_start_;
};

}  // namespace utility::http
