/*
 * Tests the byte-wise HTTP server and client readers and the percent encoder. Recording subclasses
 * collect what the readers pass to their callbacks, and feed() delivers a message in two chunks.
 * Each well-formed message is replayed once per possible cut, so a reader that loses state between
 * chunks fails at a named split. Malformed request lines are sent whole and checked by the
 * exception text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "utility/http/deprecated_http_server.h"
#include "utility/http/http_client.h"
#include "utility/http/percent_encoder.h"

namespace utility {
namespace {

class RecordingServer : public deprecated::HTTPServer {
public:
    void on_header(const std::string& name, const std::string& value) override {
        // Joins name and value so that a whole header list compares as one vector. The name
        // arrives in lower case, so "Host: h" is recorded as "host=h".
        headers.push_back(name + "=" + value);
    }
    void on_request_line() override { ++request_lines; }
    void on_body(const char* data, std::size_t length) override { body.append(data, length); }

    std::vector<std::string> headers;
    int request_lines = 0;
    std::string body;
};

class RecordingClient : public HTTPClient {
public:
    void on_header(const std::string& name, const std::string& value) override {
        headers.push_back(name + "=" + value);
    }
    void on_body(const char* data, std::size_t length) override { body.append(data, length); }

    std::vector<std::string> headers;
    std::string body;
};

// Feeds text in two pieces, split at `split`.
template <typename Connection>
void feed(Connection& connection, const std::string& text, std::size_t split) {
    connection.on_data(text.data(), split);
    // With split equal to the size this passes a length of 0, which on_data() has to accept, as it
    // does in the first call when split is 0.
    connection.on_data(text.data() + split, text.size() - split);
}

TEST(DeprecatedHttpServerTest, ReadsRequestLineHeadersAndBodyAtEverySplit) {
    struct Case {
        std::string request;
        std::string method, uri, version;
        std::vector<std::string> headers;
        std::string body;
    };
    // Runs of spaces between the parts collapse, but the version takes the rest of the line, so
    // "HTTP 1.1" keeps its space. Lines may end in a bare LF.
    const Case cases[] = {
        {"GET /a HTTP/1.0\r\nHost: h\r\n\r\nBODY", "GET", "/a", "HTTP/1.0", {"host=h"}, "BODY"},
        {"GET /a HTTP/1.0\nHost: h\n\n", "GET", "/a", "HTTP/1.0", {"host=h"}, ""},
        {"POST   /x?y=1   HTTP/1.1\r\n\r\nab", "POST", "/x?y=1", "HTTP/1.1", {}, "ab"},
        {"GET / HTTP 1.1\r\nA: 1\r\n\r\n", "GET", "/", "HTTP 1.1", {"a=1"}, ""},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.request.size(); ++split) {
            SCOPED_TRACE(c.request + " split at " + std::to_string(split));
            auto server = boost::make_shared<RecordingServer>();
            feed(*server, c.request, split);
            EXPECT_EQ(server->method, c.method);
            EXPECT_EQ(server->uri, c.uri);
            EXPECT_EQ(server->version, c.version);
            // The callback must come once per request line, even when the cut falls inside that
            // line.
            EXPECT_EQ(server->request_lines, 1);
            EXPECT_EQ(server->headers, c.headers);
            EXPECT_EQ(server->body, c.body);
        }
    }
}

TEST(DeprecatedHttpServerTest, RefusesBadRequestLinesWithWhatWasRead) {
    struct Case {
        std::string request;
        std::string message;
    };
    // The message quotes the line as far as it was read. The offending byte is normally its last
    // one, as in "GE\t", but a tab after the space that ends the method is left out, giving "GET
    // ".
    const Case cases[] = {
        {" GET / HTTP/1.0\r\n", "Bad request:  "},
        {"GE\tT / HTTP/1.0\r\n", "Bad request: GE\t"},
        {"GET \t/ HTTP/1.0\r\n", "Bad request: GET "},
        {"GET /a\x01 HTTP/1.0\r\n", "Bad request: GET /a\x01"},
        {"GET / HTTP/1.0\x7f\r\n", "Bad request: GET / HTTP/1.0\x7f"},
    };
    for (const auto& c : cases) {
        auto server = boost::make_shared<RecordingServer>();
        try {
            server->on_data(c.request.data(), c.request.size());
            // Reached only when on_data() did not throw.
            ADD_FAILURE() << "accepted " << c.request;
        } catch (const deprecated::HttpBadRequest& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(DeprecatedHttpServerTest, ResetReadsAFreshRequestLine) {
    auto server = boost::make_shared<RecordingServer>();
    const std::string first = "GET /a HTTP/1.0\r\n";
    server->on_data(first.data(), first.size());
    server->reset();
    EXPECT_TRUE(server->method.empty() && server->uri.empty() && server->version.empty() && server->line.empty());
    const std::string second = "PUT /b HTTP/1.1\r\n";
    server->on_data(second.data(), second.size());
    EXPECT_EQ(server->method, "PUT");
    EXPECT_EQ(server->uri, "/b");
    // The counter belongs to the recording subclass and reset() leaves it alone, so it covers both
    // lines.
    EXPECT_EQ(server->request_lines, 2);
}

TEST(HttpClientTest, ReadsStatusHeadersAndBodyAtEverySplit) {
    struct Case {
        std::string response;
        int status;
        std::string reason;
        std::vector<std::string> headers;
        std::string body;
    };
    // A status that is not a number gives 0 and an empty reason, yet reading goes on to the
    // headers. The double space in "Internal  Server Error" must survive.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 404, "Not Found", {"content-length=3"}, "abc"},
        {"HTTP/1.0 200 OK\n\nx", 200, "OK", {}, "x"},
        {"HTTP/1.1 500 Internal  Server Error\r\n\r\n", 500, "Internal  Server Error", {}, ""},
        {"HTTP/1.1 abc def\r\n\r\n", 0, "", {}, ""},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.response.size(); ++split) {
            SCOPED_TRACE(c.response + " split at " + std::to_string(split));
            auto client = boost::make_shared<RecordingClient>();
            feed(*client, c.response, split);
            EXPECT_EQ(client->status, c.status);
            EXPECT_EQ(client->reason, c.reason);
            EXPECT_EQ(client->headers, c.headers);
            EXPECT_EQ(client->body, c.body);
        }
    }
}

TEST(PercentEncoderTest, EncodesReservedAndUnprintableBytes) {
    struct Case {
        std::string text, encoded;
    };
    // The last row covers both edges of the printable range: 0x7F is encoded, and bytes from 0x80
    // up must not turn negative where char is signed.
    const Case cases[] = {
        {"a b/c%", "a%20b%2Fc%"},
        {"$&+,/:;=?@", "%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
        {"#~-_.!", "#~-_.!"},
        {"\x01\x7f\x80\xff", "%01%7F%80%FF"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // for_each takes the encoder by value; the copy still writes to out because it holds a
        // pointer to the stream.
        std::for_each(c.text.begin(), c.text.end(), http::PercentEncoder(out));
        EXPECT_EQ(out.str(), c.encoded);
    }
}

}  // namespace
}  // namespace utility
