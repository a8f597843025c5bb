/*
 * Checks the request line parser against tables of input: well-formed lines with the values and
 * byte count they must give, the twenty method names with their codes, and malformed lines with
 * the exact text of the exception. The good cases go through parse, which gathers the results in
 * one Parsed, while the bad ones call the parser directly because the exception is what they look
 * at. An unknown method is no error here but must give code 0.
 */
#include "utility/http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace utility::http {
namespace {

struct Parsed {
    std::string method, target, version;
    int method_id, version_id;
    // Offset of the returned pointer. For a GET line with target / and HTTP/1.1 it is 3 + 1 + 1 +
    // 1 + 8 + 2 = 16, so a second line end is left to whoever reads the headers.
    std::size_t consumed;
};

Parsed parse(const std::string& input) {
    RequestParser parser;
    const char* next = parser.parse(input.data(), input.data() + input.size());
    return {parser.method(), parser.target(), parser.version(), parser.method_id, parser.version_id,
            std::size_t(next - input.data())};
}

struct GoodCase {
    std::string input;
    Parsed expected;
};

TEST(RequestParserTest, ReadsWellFormedLines) {
    std::string printable;
    // Builds the 94 characters from 0x21 to 0x7E. The loop ends even where char is signed, since c
    // goes just one step past '~', to 127.
    for (char c = '!'; c <= '~'; ++c) printable += c;
    // Version codes are 1 for 0.9, 2 for 1.0 and 3 for 1.1. HEA and GETX guard against taking a
    // prefix or an extension of a known name for the name itself.
    const GoodCase cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", {"GET", "/", "HTTP/1.1", RequestParser::GET, RequestParser::HTTP_1_1, 16}},
        {"get / hTtP/1.0\n", {"get", "/", "hTtP/1.0", 1, 2, 15}},
        {"POST   /a?b=%20   HTTP/0.9\r\nHost: x\r\n", {"POST", "/a?b=%20", "HTTP/0.9", 3, 1, 28}},
        {"OPTIONS * HTTP/1.1\n", {"OPTIONS", "*", "HTTP/1.1", 7, 3, 19}},
        {"GETX / HTTP/1.1\n", {"GETX", "/", "HTTP/1.1", 0, 3, 16}},
        {"1GET / HTTP/1.1\n", {"1GET", "/", "HTTP/1.1", 0, 3, 16}},
        {"SEARCH / HTTP/1.1\n", {"SEARCH", "/", "HTTP/1.1", 0, 3, 18}},
        {"HEA / HTTP/1.1\n", {"HEA", "/", "HTTP/1.1", 0, 3, 15}},
        {"GETPROPX / HTTP/1.1\n", {"GETPROPX", "/", "HTTP/1.1", 0, 3, 20}},
        {"unlock / HTTP/1.1\n", {"unlock", "/", "HTTP/1.1", 20, 3, 18}},
        {"PropPatch / HTTP/1.1\n", {"PropPatch", "/", "HTTP/1.1", 16, 3, 21}},
        {"PUT " + printable + " HTTP/1.1\n", {"PUT", printable, "HTTP/1.1", 4, 3, 4 + printable.size() + 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Parsed got = parse(c.input);
        EXPECT_EQ(got.method, c.expected.method);
        EXPECT_EQ(got.target, c.expected.target);
        EXPECT_EQ(got.version, c.expected.version);
        EXPECT_EQ(got.method_id, c.expected.method_id);
        EXPECT_EQ(got.version_id, c.expected.version_id);
        EXPECT_EQ(got.consumed, c.expected.consumed);
    }
}

TEST(RequestParserTest, EveryMethodNameHasItsCode) {
    const char* names[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS",
                           "MKCOL", "GETPROP", "SETPROP", "PATCH", "TRACE", "LINK", "UNLINK",
                           "PROPFIND", "PROPPATCH", "COPY", "MOVE", "LOCK", "UNLOCK"};
    // The table has to stay in the order of the codes: GET at index 0 is 1 and UNLOCK at index 19
    // is 20.
    for (int code = 1; code <= 20; ++code) {
        EXPECT_EQ(parse(std::string(names[code - 1]) + " / HTTP/1.1\n").method_id, code) << names[code - 1];
    }
}

struct BadCase {
    std::string input;
    std::string message;
};

TEST(RequestParserTest, RefusesMalformedLinesWithTheRestOfTheInput) {
    // The quote starts at the first byte that does not fit: in HTTP/1.10 the 1.1 is still fine, so
    // just the 0 and the line end are shown. Input that stops early has no such byte, hence the
    // empty quote.
    const BadCase cases[] = {
        {"GET / b\r\nx", "Bad request 'b\\r\\nx'"},
        {"M-SEARCH * HTTP/1.1\r\n", "Bad request '-SEARCH * HTTP/1.1\\r\\n'"},
        {"GET\t/ HTTP/1.1\n", "Bad request '\t/ HTTP/1.1\\n'"},
        {" GET / HTTP/1.1\n", "Bad request ' GET / HTTP/1.1\\n'"},
        {"GET / HTTP/1.1 \r\n", "Bad request ' \\r\\n'"},
        {"GET /\r\n", "Bad request '\\r\\n'"},
        {"GET / HTTP/1.2\n", "Bad request '2\\n'"},
        {"GET / HTTP/2.0\n", "Bad request '2.0\\n'"},
        {"GET / HTTP/1.10\n", "Bad request '0\\n'"},
        {"GET / HTTP/01.1\n", "Bad request '1.1\\n'"},
        {"GET / HTTP\\1.1\n", "Bad request '\\1.1\\n'"},
        {"GET / HTTP/1.1\rX\n", "Bad request 'X\\n'"},
        {"GET /a\x7f HTTP/1.1\n", "Bad request '\x7f HTTP/1.1\\n'"},
        {"GET /a\x80 HTTP/1.1\n", "Bad request '\x80 HTTP/1.1\\n'"},
        {"GET /a\tb HTTP/1.1\n", "Bad request '\tb HTTP/1.1\\n'"},
        {"", "Incomplete request ''"},
        {"GET", "Incomplete request ''"},
        {"GET /", "Incomplete request ''"},
        {"GET / HTTP/1.", "Incomplete request ''"},
        {"GET / HTTP/1.1\r", "Incomplete request ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        RequestParser parser;
        try {
            parser.parse(c.input.data(), c.input.data() + c.input.size());
            ADD_FAILURE() << "accepted";
        } catch (const RequestParser::Incomplete& e) {
            EXPECT_EQ(e.what(), c.message);
            // rfind from position 0 is a prefix test, so the type that was caught must agree with
            // the first word of the expected message.
            EXPECT_EQ(c.message.rfind("Incomplete", 0), 0u);
        } catch (const RequestParser::Bad& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(c.message.rfind("Bad", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace utility::http
