/*
 * Checks the header block parser and the head end scanner with tables of inputs and expected
 * results. For header blocks, check() walks a table, run() parses one block and turns the return
 * or the exception into an Outcome, and describe() flattens the record into a string to compare.
 * Lookup by name and the log form are tested apart, since describe() does not reach them. The
 * scanner is fed each head in two pieces, cut at every position, and must find the same end each
 * time.
 */
#include "utility/http/headers_parser.h"

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <sstream>
#include <string>

#include "utility/http/head_end_scanner.h"

namespace utility::http {
namespace {

// A compact text of everything the parser recorded, so that one table line
// states the whole expected record.
std::string describe(const HeadersParser& h) {
    std::ostringstream out;
    // Items print in this fixed order, not in the order of the lines. An empty value prints
    // nothing, so a blank Host looks like no Host.
    if (!h.host.empty()) out << "host=" << h.host.str() << ' ';
    if (!h.content_type.empty()) out << "type=" << h.content_type.str() << ' ';
    if (h.has(HeadersParser::has_content_length)) out << "length=" << h.content_length << ' ';
    if (h.has(HeadersParser::close)) out << "close ";
    if (h.has(HeadersParser::keep_alive)) out << "keep-alive ";
    if (h.has(HeadersParser::content_length_overflow)) out << "overflow ";
    if (h.has(HeadersParser::content_length_conflict)) out << "conflict ";
    for (const auto& f : h.fields) out << '[' << f.name.str() << '=' << f.value.str() << "] ";
    for (const auto& t : h.connection) out << "token=" << t.str() << ' ';
    for (const auto& c : h.cookies) out << "cookie(" << c.name.str() << ',' << c.value.str() << ") ";
    for (const auto& r : h.ranges) {
        out << "range(";
        // A missing bound leaves its side of the dash empty: bytes=200- gives range(200-) and
        // bytes=-500 gives range(-500).
        if (r.first) out << *r.first;
        out << '-';
        if (r.last) out << *r.last;
        out << ") ";
    }
    std::string text = out.str();
    // Each item ends with a space, so the last one is dropped; pop_back() on an empty string would
    // be undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

enum class Outcome { good, bad, incomplete };

struct Case {
    std::string block;
    Outcome outcome;
    std::string record;  // describe() of the record, for good blocks
};

// Uses a new parser per call, so no case sees the record of another. On Bad or Incomplete, record
// is left as it was.
Outcome run(const std::string& block, std::string& record) {
    HeadersParser h;
    try {
        const char* end = h.parse(block.data(), block.data() + block.size());
        // A good parse ends exactly at the end of the input; a byte after the blank line, as in
        // "Host: a\r\n\r\nx", makes the block bad.
        EXPECT_EQ(end, block.data() + block.size());
        record = describe(h);
        return Outcome::good;
    } catch (const HeadersParser::Bad& e) {
        EXPECT_STREQ(e.what(), "Bad http headers");
        return Outcome::bad;
    } catch (const HeadersParser::Incomplete& e) {
        EXPECT_STREQ(e.what(), "Incomplete http headers");
        return Outcome::incomplete;
    }
}

void check(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->block);
        std::string record;
        EXPECT_EQ(run(c->block, record), c->outcome);
        if (c->outcome == Outcome::good) {
            EXPECT_EQ(record, c->record);
        }
    }
}

constexpr Outcome good = Outcome::good;
constexpr Outcome bad = Outcome::bad;
constexpr Outcome incomplete = Outcome::incomplete;

// A general field needs a space or tab after the colon, so "X-Foo:bar" is bad. Blanks around a
// value are dropped, but a fold before further text stays in it, line end included. A repeated
// Host keeps the last value, while repeated general fields are all kept in order.
TEST(HeadersParserTest, LinesNamesAndValues) {
    // A forbidden byte is bad at once, so "X-A: a\x01" is bad and not incomplete although its line
    // never ends. Special names must match as a whole: Hosts, Content- and Cookies become general
    // fields. A bare LF ends a line just as CR LF does.
    const Case cases[] = {
        {"\r\n", good, ""},
        {"\n", good, ""},
        {"", incomplete, ""},
        {"\r", incomplete, ""},
        {"Host: a\r\n", incomplete, ""},
        {"Host: a\r\n\r", incomplete, ""},
        {"Host: a\r\n\r\nx", bad, ""},
        {"\r\n\r\n", bad, ""},
        {" Host: a\r\n\r\n", bad, ""},
        {"Host:example\r\n\r\n", bad, ""},
        {"Host : a\r\n\r\n", bad, ""},
        {"hOsT:\t  a  \r\n\r\n", good, "host=a"},
        {"X-Foo: bar baz\r\n\r\n", good, "[X-Foo=bar baz]"},
        {"X-Foo:bar\r\n\r\n", bad, ""},
        {"X-Foo: bar\r\n continued\r\n\r\n", good, "[X-Foo=bar\r\n continued]"},
        {"X-Foo: bar\r\n   \r\n\r\n", good, "[X-Foo=bar]"},
        {"X-Empty:   \r\n\r\n", good, "[X-Empty=]"},
        {"Host:  \r\nContent-Type: \t\r\n\r\n", good, ""},
        {"Host: a\r\nHost: b\r\n\r\n", good, "host=b"},
        {"X-A: 1\nX-A: 2\n\n", good, "[X-A=1] [X-A=2]"},
        {"X-A: \r\n b\r\n\r\n", good, "[X-A=\r\n b]"},
        {"X-A:\r\n b\r\n\r\n", bad, ""},
        {"X-A: a\rb\r\n\r\n", bad, ""},
        {"X-A: \xD0\x90\r\n\r\n", good, "[X-A=\xD0\x90]"},
        {"X-A: \xD0\r\r\n\r\n", good, "[X-A=\xD0\r]"},
        {"X-A: \xC3\xA9\r\n\r\n", bad, ""},
        {"X-A: \xD0 x\r\n\r\n", bad, ""},
        {"X\x80: a\r\n\r\n", bad, ""},
        {"X(Y): a\r\n\r\n", good, "[X(Y)=a]"},
        {"Hosts: a\r\nContent-: b\r\nCookies: c\r\n\r\n", good, "[Hosts=a] [Content-=b] [Cookies=c]"},
        {"Content-Type: text/plain\r\n\r\n", good, "type=text/plain"},
        {"X-A: a\x01\r\n\r\n", bad, ""},
        {"X-A: a\x01", bad, ""},
        {":a: b\r\n\r\n", bad, ""},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(HeadersParserTest, ContentLength) {
    // 18446744073709551615 is the largest 64-bit value; one more sets the overflow flag and leaves
    // the length at 0. Repeated lines are compared as numbers: 5 and 05 agree, while 5 and 6 set
    // the conflict flag and keep the 6. A continuation line of blanks, which a general field
    // drops, is bad here.
    const Case cases[] = {
        {"Content-Length: 007\r\n\r\n", good, "length=7"},
        {"Content-Length: 18446744073709551615\r\n\r\n", good, "length=18446744073709551615"},
        {"Content-Length: 18446744073709551616\r\n\r\n", good, "length=0 overflow"},
        {"Content-Length: 12 \r\n\r\n", good, "length=12"},
        {"Content-Length:5\r\n\r\n", good, "length=5"},
        {"Content-Length:\r\n 5\r\n\r\n", good, "length=5"},
        {"Content-Length: 1 2\r\n\r\n", bad, ""},
        {"Content-Length: -1\r\n\r\n", bad, ""},
        {"Content-Length: abc\r\n\r\n", bad, ""},
        {"Content-Length:   \r\n\r\n", bad, ""},
        {"Content-Length: 5\r\n 6\r\n\r\n", bad, ""},
        {"Content-Length: 5\r\n \r\n\r\n", bad, ""},
        {"Content-Length: x", bad, ""},
        {"Content-Length: 5", incomplete, ""},
        {"Content-Length: 5\r\nContent-Length: 5\r\n\r\n", good, "length=5"},
        {"Content-Length: 5\r\nContent-Length: 6\r\n\r\n", good, "length=6 conflict"},
        {"Content-Length: 5\r\nContent-Length: 05\r\n\r\n", good, "length=5"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(HeadersParserTest, ConnectionTokens) {
    // A blank after the colon decides how strictly the list is read. With one, the line is also
    // kept as a general field and a malformed list merely yields fewer tokens: "a;b, c" gives
    // none. Without one, no field is kept and "a;b" is bad. The words close and keep-alive become
    // flags instead of tokens, and "closed" is neither.
    const Case cases[] = {
        {"Connection: Close, Upgrade\r\n\r\n", good, "close [Connection=Close, Upgrade] token=Upgrade"},
        {"Connection: keep-alive, close\r\n\r\n", good, "close keep-alive [Connection=keep-alive, close]"},
        {"Connection: a , b\r\n\r\n", good, "[Connection=a , b] token=a"},
        {"Connection: close , b\r\n\r\n", good, "close [Connection=close , b] token=b"},
        {"Connection: a;b, c\r\n\r\n", good, "[Connection=a;b, c]"},
        {"Connection: closed\r\n\r\n", good, "[Connection=closed]"},
        {"Connection: a, xclose\r\n\r\n", good, "[Connection=a, xclose] token=a"},
        {"Connection: a-keep-alive-b\r\n\r\n", good, "[Connection=a-keep-alive-b]"},
        {"Connection: a,\r\n b\r\n\r\n", good, "[Connection=a,\r\n b] token=a token=b"},
        {"Connection:close\r\n\r\n", good, "close"},
        {"Connection:\r\n close\r\n\r\n", good, "close"},
        {"Connection:a,b\r\n\r\n", good, "token=a token=b"},
        {"Connection:a;b\r\n\r\n", bad, ""},
        {"Connection:a ,b\r\n\r\n", bad, ""},
        {"Connection:a,\r\n\r\n", bad, ""},
        {"Connection:\r\n\r\n", bad, ""},
        {"Connection:a;", bad, ""},
        {"Connection:a", incomplete, ""},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(HeadersParserTest, Cookies) {
    // As with Connection, a blank after the colon keeps the general field and tolerates a
    // malformed list, while "Cookie:a=" is bad. Quotes around a value are removed. A semicolon or
    // a fold separates cookies but a comma does not, so "a=b,c=d" is one cookie with the value
    // "b,c=d".
    const Case cases[] = {
        {"Cookie: a=b; c=\"d e\"\r\n\r\n", good, "[Cookie=a=b; c=\"d e\"] cookie(a,b) cookie(c,d e)"},
        {"Cookie: a = b\r\n\r\n", good, "[Cookie=a = b] cookie(a, b)"},
        {"Cookie: a\t= b\r\n\r\n", good, "[Cookie=a\t= b]"},
        {"Cookie: a=\r\n\r\n", good, "[Cookie=a=]"},
        {"Cookie: a=b,c=d\r\n\r\n", good, "[Cookie=a=b,c=d] cookie(a,b,c=d)"},
        {"Cookie: a=b\r\n c=d\r\n\r\n", good, "[Cookie=a=b\r\n c=d] cookie(a,b) cookie(c,d)"},
        {"Cookie:a=b;c=d\r\n\r\n", good, "cookie(a,b) cookie(c,d)"},
        {"Cookie:a\r\n\r\n", bad, ""},
        {"Cookie:a=\r\n\r\n", bad, ""},
        {"Cookie:a=\"b\"x\r\n\r\n", bad, ""},
        {"Cookie:a=b\r\n ;c=d\r\n\r\n", bad, ""},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(HeadersParserTest, ByteRanges) {
    // Reading stops at the first byte that does not fit and keeps the ranges found so far, so the
    // space in "0-99, 100-199" leaves 0-99 alone. The unit must be in lower case. 4294967296 is 2
    // to the 32nd, a position that 32 bits cannot hold.
    const Case cases[] = {
        {"Range: bytes=0-99,200-\r\n\r\n", good, "[Range=bytes=0-99,200-] range(0-99) range(200-)"},
        {"Range: bytes=-500\r\n\r\n", good, "[Range=bytes=-500] range(-500)"},
        {"Range: bytes=5\r\n\r\n", good, "[Range=bytes=5] range(5-)"},
        {"Range: bytes=0-99, 100-199\r\n\r\n", good, "[Range=bytes=0-99, 100-199] range(0-99)"},
        {"Range: BYTES=0-99\r\n\r\n", good, "[Range=BYTES=0-99]"},
        {"Range:bytes=0-99\r\n\r\n", bad, ""},
        {"Range: bytes=4294967296-\r\n\r\n", good, "[Range=bytes=4294967296-] range(4294967296-)"},
        {"Range: bytes=1-2Host: x\r\n\r\n", good, "[Range=bytes=1-2Host: x] range(1-2)"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(HeadersParserTest, LookupIsByLowerCaseNameAndFirstWins) {
    const std::string block = "Origin: x\r\nX-A: 1\r\nx-a: 2\r\nHost: h\r\n\r\n";
    HeadersParser h;
    h.parse(block.data(), block.data() + block.size());
    EXPECT_EQ(h.get("origin"), std::string("x"));
    EXPECT_FALSE(h.get("Origin"));
    EXPECT_EQ(h.get("x-a"), std::string("1"));
    EXPECT_FALSE(h.get("host"));
    // X-A and x-a share one entry and Host is not indexed, which leaves origin and x-a.
    EXPECT_EQ(h.index().size(), 2u);
}

TEST(HeadersParserTest, LogFormMasksCredentials) {
    // The masked names come in mixed case, "Authorization" and "cookie", so masking must not
    // depend on case. The name stays visible and the value becomes ***.
    const std::string block =
        "Host: h\r\nContent-Length: 0\r\nContent-Type: t\r\nX-A: 1\r\nAuthorization: Basic c2VjcmV0\r\n"
        "cookie: session=abc\r\nProxy-Authorization: x\r\n\r\n";
    HeadersParser h;
    h.parse(block.data(), block.data() + block.size());
    std::ostringstream out;
    out << h;
    EXPECT_EQ(out.str(),
              "{ (Host: h) (Content-Length: 0) (Content-Type: t) (X-A: 1) (Authorization: ***) (cookie: ***)"
              " (Proxy-Authorization: ***)}");

    HeadersParser empty;
    const std::string line_end = "\r\n";
    empty.parse(line_end.data(), line_end.data() + 2);
    std::ostringstream empty_out;
    empty_out << empty;
    EXPECT_EQ(empty_out.str(), "{}");
}

struct ScanCase {
    std::string head_and_more;
    std::size_t head_length;  // 0 when the head does not end in the input
};

TEST(HeadEndScannerTest, FindsTheEndOfTheHeadAtEverySplit) {
    const ScanCase cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\r\n\r\nBODY", 18},
        {"GET / HTTP/1.1\r\n\r\n\r\n", 18},
        {"GET / HTTP/1.1\n\n", 16},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET", 27},
        {"GET / HTTP/1.1\r\n\r \r\n\r\n", 22},
        {"GET / HTTP/1.1\r\n", 0},
        {"\r\n", 0},
        {"GET\r\r\n", 0},
    };
    for (const auto& c : cases) {
        const std::string& text = c.head_and_more;
        // Both end positions are included, so one of the two pieces may be empty and the scanner
        // must accept that.
        for (std::size_t split = 0; split <= text.size(); ++split) {
            SCOPED_TRACE(text + " split at " + std::to_string(split));
            HeadEndScanner scanner;
            scanner.reset();
            const char* begin = text.data();
            const char* middle = begin + split;
            const char* end = begin + text.size();
            const char* stop = scanner.scan(begin, middle);
            std::size_t taken = stop - begin;
            // Once the first piece holds the whole head, scanning must not go on: the rest is
            // body, and taken already has the answer.
            if (!scanner.complete()) {
                EXPECT_EQ(stop, middle);
                stop = scanner.scan(middle, end);
                taken = stop - begin;
            }
            if (c.head_length == 0) {
                EXPECT_FALSE(scanner.complete());
                EXPECT_EQ(stop, end);
            } else {
                EXPECT_TRUE(scanner.complete());
                EXPECT_EQ(taken, c.head_length);
            }
        }
    }
}

TEST(HeadEndScannerTest, LoneLineEndLeavesLineStart) {
    HeadEndScanner scanner;
    const std::string text = "\r\n";
    scanner.scan(text.data(), text.data() + text.size());
    EXPECT_EQ(scanner.state, HeadEndScanner::line_start);
}

}  // namespace
}  // namespace utility::http
