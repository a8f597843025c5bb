/*
 * Runs the header block parser through a Collector, which records the headers as "name=value"
 * strings and counts the blocks that ended. The tables cover good blocks cut in two at each
 * possible place, and bad blocks with the exact error text. The remaining tests look at restarting
 * for a further block, at states set from outside, and at flush and finish called by hand.
 */
#include "utility/http/rfc822_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utility {
namespace {

class Collector : public RFC822Parser {
public:
    void on_header(const std::string& n, const std::string& v) override { headers.push_back(n + "=" + v); }
    // Plays an owner that reads several blocks in a row: while restarts_left lasts, putting state
    // back to line_start makes parse go on in the same chunk.
    void on_headers_end() override {
        ++ends;
        if (restarts_left > 0) {
            --restarts_left;
            state = line_start;
        }
    }

    std::vector<std::string> headers;
    int ends = 0;
    int restarts_left = 0;
};

struct Case {
    std::string block;
    std::vector<std::string> headers;
    std::size_t used;  // bytes of the block, the rest stays with the caller
};

TEST(RFC822ParserTest, ReadsBlocksInOneChunkAndSplitAtEveryByte) {
    // The first block counts 9 bytes for Host, 18 for X-Foo and 2 for the empty line, so 29 are
    // used and BODY stays behind.
    const Case cases[] = {
        {"Host: a\r\nX-Foo:  bar baz \r\n\r\nBODY", {"host=a", "x-foo=bar baz "}, 29},
        {"a: b\r\n  c\r\n\r\n", {"a=b c"}, 13},
        {"a: b\n\tc\n d\n\n", {"a=b c d"}, 12},
        {"a:\n x\n\n", {"a=x"}, 7},
        {"X-1a: v\n\n", {"x-1a=v"}, 9},
        {"a-: v\n\n", {"a-=v"}, 7},
        {"\r\n", {}, 2},
        {"\n", {}, 1},
        {"a: b\rc\n\n", {"a=bc"}, 8},
        {"a: b\n\rc\n\n", {"a=bc"}, 9},
        {"a: 1\na: 2\n\nrest", {"a=1", "a=2"}, 11},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.block.size(); ++split) {
            SCOPED_TRACE(c.block + " split at " + std::to_string(split));
            Collector parser;
            std::size_t used = parser.parse(c.block.data(), split);
            // If the block ended in the first chunk, used is final. Otherwise the whole chunk must
            // have been taken, and the second call goes on from the saved state.
            if (parser.state != RFC822Parser::done) {
                EXPECT_EQ(used, split);
                used += parser.parse(c.block.data() + split, c.block.size() - split);
            }
            EXPECT_EQ(used, c.used);
            EXPECT_EQ(parser.headers, c.headers);
            EXPECT_EQ(parser.ends, 1);
            EXPECT_EQ(parser.state, RFC822Parser::done);
        }
    }
}

TEST(RFC822ParserTest, RefusesBadHeadersQuotingTheOffendingByte) {
    struct ErrorCase {
        std::string block;
        bool without_content;
        std::string message;
    };
    const ErrorCase cases[] = {
        {"a:\n\n", true, "Header without content: <\n>"},
        {"a:\nb: c\n\n", true, "Header without content: <b: c\n\n>"},
        {"Host : a\n\n", false, "Bad header: < : a\n\n>"},
        {"Ho_st: a\n\n", false, "Bad header: <_st: a\n\n>"},
        {" a: b\n\n", false, "Bad header: < a: b\n\n>"},
        {"1a: b\n\n", false, "Bad header: <1a: b\n\n>"},
        {"-a: b\n\n", false, "Bad header: <-a: b\n\n>"},
        {":a: b\n\n", false, "Bad header: <:a: b\n\n>"},
        {"a: b\n-c: d\n\n", false, "Bad header: <-c: d\n\n>"},
        {"a: 0123456789012345678901234567890123456789\nb c", false, "Bad header: < c>"},
        {"x y" + std::string(40, 'z'), false, "Bad header: < y" + std::string(30, 'z') + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        Collector parser;
        try {
            parser.parse(c.block.data(), c.block.size());
            ADD_FAILURE() << "accepted";
        } catch (const RFC822HeaderWithoutContent& e) {
            EXPECT_TRUE(c.without_content);
            EXPECT_EQ(e.what(), c.message);
        } catch (const RFC822BadHeader& e) {
            EXPECT_FALSE(c.without_content);
            EXPECT_EQ(e.what(), c.message);
        }
        // Only a block that opens with a good "a: " line may have handed on a header before the
        // error, as the one ending in "b c" does when b starts a new name.
        EXPECT_TRUE(parser.headers.empty() || c.block.rfind("a: ", 0) == 0);
    }
}

TEST(RFC822ParserTest, GoesOnWithAFurtherBlockWhenTheOwnerRestarts) {
    Collector parser;
    parser.restarts_left = 1;
    const std::string text = "a: 1\n\nb: 2\n\nc: 3\n\n";
    // Each block is 6 bytes long. One restart carries the first call through two of them, and the
    // next call finds the state done and takes nothing.
    EXPECT_EQ(parser.parse(text.data(), text.size()), 12u);
    EXPECT_EQ(parser.headers, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(parser.parse(text.data() + 12, text.size() - 12), 0u);
}

TEST(RFC822ParserTest, FailedStateThrowsAndUnknownStatesSwallow) {
    Collector parser;
    parser.state = RFC822Parser::failed;
    EXPECT_THROW(parser.parse("a", 1), std::runtime_error);
    // An empty chunk does not enter the loop, so even the failed state does not throw.
    EXPECT_EQ(parser.parse("", 0), 0u);
    parser.state = 42;
    EXPECT_EQ(parser.parse("a: b\n\n", 6), 6u);
    EXPECT_TRUE(parser.headers.empty());
}

TEST(RFC822ParserTest, FlushAndFinishHandOnThePendingHeader) {
    Collector parser;
    const std::string text = "a: b\n";
    parser.parse(text.data(), text.size());
    // A folded line could still follow, so the header is held back until flush or finish.
    EXPECT_TRUE(parser.headers.empty());
    parser.flush();
    EXPECT_EQ(parser.headers, std::vector<std::string>{"a=b"});
    EXPECT_EQ(parser.state, RFC822Parser::value_line_end);
    parser.finish();
    // flush cleared the name, so finish just ends the block and reports no second header.
    EXPECT_EQ(parser.headers.size(), 1u);
    EXPECT_EQ(parser.ends, 1);
    EXPECT_EQ(parser.state, RFC822Parser::done);
}

}  // namespace
}  // namespace utility
