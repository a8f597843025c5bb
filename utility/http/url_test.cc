/*
 * Checks the URL reader against tables that pair an input text with the one-line record it must
 * give. A case goes through check, which feeds the text to a Url whole and then in two pieces, and
 * describe turns the outcome into the line to compare, so reading must not depend on where the
 * text is cut. Two further tests cover which decoded segments may name a file and the separate
 * query string reader.
 */
#include "utility/http/url.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "utility/http/query_string.h"

namespace utility::http {
namespace {

// Everything the target parser recorded, in one line; empty parts are left out.
std::string describe(const Url& u) {
    std::ostringstream out;
    // An error hides whether the text was complete, as valid() is asked first. "unfinished" is no
    // error: in "/?a" the text ends before the "=" the grammar still needs.
    out << (u.valid() ? (u.finished() ? "ok" : "unfinished") : "error");
    if (u.scheme) out << " scheme=" << u.scheme;
    if (!u.scheme_name.empty()) out << " name=" << u.scheme_name;
    if (!u.host.empty()) out << " host=" << u.host;
    if (!u.authority.empty()) out << " authority=" << u.authority;
    if (u.port) out << " port=" << u.port;
    if (!u.path.empty()) out << " path=" << u.path;
    for (const auto& s : u.segments) out << " seg=" << s;
    if (u.trailing_slash) out << " slash";
    for (const auto& [name, value] : u.params) out << " (" << name << ',' << value << ')';
    if (!u.fragment.empty()) out << " fragment=" << u.fragment;
    return out.str();
}

struct Case {
    std::string text;
    std::string record;
};

// Whole text in one call, and in two calls split at every byte: both must
// record the same.
void check(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        const std::string& t = c->text;
        Url whole;
        whole.parse(t.data(), t.data() + t.size(), t.data() + t.size());
        EXPECT_EQ(describe(whole), c->record) << t;
        // The bound is inclusive, so the first or the last piece may be empty: "/a" is cut at 0, 1
        // and 2.
        for (std::size_t split = 0; split <= t.size(); ++split) {
            Url pieces;
            // A null eof says that more text may follow. Both pieces point into the same string
            // because the Url keeps marks into the text from one call to the next.
            pieces.parse(t.data(), t.data() + split, nullptr);
            pieces.parse(t.data() + split, t.data() + t.size(), t.data() + t.size());
            EXPECT_EQ(describe(pieces), c->record) << t << " split at " << split;
        }
    }
}

TEST(UrlTest, OriginFormTargets) {
    // Segments are cut at "/" before decoding and decoded once: "/p%2Fq" is the single segment
    // "p/q" and "/%2541" gives "%41". Doubled slashes add no empty segment. A "+" means a blank in
    // the query but itself in the path. The path is recorded when it ends, so "/a=b" fails with
    // its segment noted and no path, while "/?a&b" still shows "path=/".
    const Case cases[] = {
        {"", "ok"},
        {"/", "ok path=/ slash"},
        {"/a//b/", "ok path=/a//b/ seg=a seg=b slash"},
        {"/a/b/c", "ok path=/a/b/c seg=a seg=b seg=c"},
        {"/a%20b", "ok path=/a%20b seg=a b"},
        {"/p%2Fq", "ok path=/p%2Fq seg=p/q"},
        {"/%2541", "ok path=/%2541 seg=%41"},
        {"/a+b", "ok path=/a+b seg=a+b"},
        {"/./../a", "ok path=/./../a seg=. seg=.. seg=a"},
        {"/a?x=1&y=2#frag", "ok path=/a seg=a (x,1) (y,2) fragment=frag"},
        {"/?a+b=c+d", "ok path=/ slash (a b,c d)"},
        {"/?a%3Db=c%26d", "ok path=/ slash (a=b,c&d)"},
        {"/?a=b=c", "ok path=/ slash (a,b=c)"},
        {"/?a=1;b=2", "ok path=/ slash (a,1;b=2)"},
        {"/?a=1&a=2", "ok path=/ slash (a,1) (a,2)"},
        {"/?a=", "ok path=/ slash (a,)"},
        {"/?a b=c d", "ok path=/ slash (a b,c d)"},
        {"/?a", "unfinished path=/ slash (a,)"},
        {"/a?", "unfinished path=/a seg=a"},
        {"/?x=1&", "unfinished path=/ slash (x,1)"},
        {"/a%4", "unfinished seg=a"},
        {"/?=b", "error path=/ slash"},
        {"/?a&b", "error path=/ slash (a,)"},
        {"/?&&", "error path=/ slash"},
        {"/#x?y", "error path=/ slash"},
        {"/a=b", "error seg=a"},
        {"/a&b", "error seg=a"},
        {"*", "error"},
        {"a/b", "error"},
        {"/?a=%zz", "error path=/ slash (a,)"},
        {"/%g0", "error seg="},
        {"/a b", "error seg=a"},
        {"?q=1", "ok (q,1)"},
        {"#top", "ok fragment=top"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(UrlTest, AbsoluteFormTargets) {
    const Case cases[] = {
        {"http://host:8080/path?q=1", "ok scheme=1 host=host authority=host:8080 port=8080 path=/path seg=path (q,1)"},
        {"https://a.b.c", "ok scheme=2 host=a.b.c authority=a.b.c"},
        {"http://h:65536/", "ok scheme=1 host=h authority=h:65536 path=/ slash"},
        {"http://h:99999", "ok scheme=1 host=h authority=h:99999 port=34463"},
        {"http://:80/x", "ok scheme=1 authority=:80 port=80 path=/x seg=x"},
        {"http://h/?a=1", "ok scheme=1 host=h authority=h path=/ slash (a,1)"},
        {"http://h:/x", "error scheme=1 host=h"},
        {"http://a./", "error scheme=1"},
        {"http://[::1]/", "error"},
        {"http://user@h/", "error scheme=1"},
        {"http://h_x/", "error scheme=1"},
        {"http:", "unfinished"},
        {"http:/", "unfinished"},
        {"http:x", "error"},
        {"http://", "ok scheme=1"},
        {"file:///tmp/x", "ok scheme=10 path=/tmp/x seg=tmp seg=x"},
        {"rtmp://h/live/s", "ok scheme=6 host=h authority=h path=/live/s seg=live seg=s"},
        {"telnet://h/a", "ok scheme=4 path=//h/a seg=h seg=a"},
        {"mailto:someone", "ok scheme=5 host=someone authority=someone"},
        {"udp://239.0.0.1:1234",
         "ok scheme=11 name=udp host=239.0.0.1 authority=239.0.0.1:1234 port=1234 seg=239.0.0.1:1234"},
        {"ws://h/a/b", "ok scheme=11 name=ws host=h authority=h path=/a/b seg=h seg=a seg=b"},
        {"ws:/a/b", "ok scheme=11 name=ws host=a authority=a path=/b seg=a seg=b"},
        {"ws://h:/a", "ok scheme=11 name=ws host=h path=/h:/a seg=h: seg=a"},
        {"HTTP://H/", "ok scheme=11 name=HTTP host=H authority=H path=/ seg=H slash"},
        {"srt:", "ok scheme=11 name=srt"},
        {"x://h.:1/a", "ok scheme=11 name=x path=/h.:1/a seg=h.:1 seg=a"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(UrlTest, SafePathSegments) {
    struct SegmentCase {
        std::string segment;
        bool safe;
    };
    // The length 3 keeps the NUL inside the string; built from the literal alone it would end at
    // "a" and count as safe.
    const SegmentCase cases[] = {
        {"a", true},         {".", true},           {"...", true},        {"a..b", true},
        {"..", false},       {"a/b", false},        {std::string("a\0b", 3), false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_path_segment(c.segment), c.safe) << c.segment;

    auto parsed = [](const std::string& target) {
        Url u;
        u.parse(target.data(), target.data() + target.size(), target.data() + target.size());
        return u;
    };
    EXPECT_TRUE(parsed("/a/./b").has_safe_segments());
    EXPECT_FALSE(parsed("/a/../b").has_safe_segments());
    EXPECT_FALSE(parsed("/a/%2E%2E/b").has_safe_segments());
    // Decodes to the one segment "../etc", refused for its "/", as it does not equal "..".
    EXPECT_FALSE(parsed("/a/..%2Fetc").has_safe_segments());
    EXPECT_FALSE(parsed("/a%00.txt").has_safe_segments());
}

// An empty query string is unfinished, where an empty Url is ok, and a "#" is an error instead of
// the start of a fragment. Parameters read before the error stay recorded.
TEST(QueryStringTest, ParametersAtEverySplit) {
    const Case cases[] = {
        {"a=1&b=2", "ok (a,1) (b,2)"},
        {"", "unfinished"},
        {"a=1&", "unfinished (a,1)"},
        {"a=%41+b", "ok (a,A b)"},
        {"a=1#x", "error (a,1)"},
        {"a=1?b", "error (a,1)"},
        {"&a=1", "error"},
        {"=b", "error"},
    };
    for (const auto& c : cases) {
        const std::string& t = c.text;
        for (std::size_t split = 0; split <= t.size(); ++split) {
            QueryString q;
            q.parse(t.data(), t.data() + split, nullptr);
            q.parse(t.data() + split, t.data() + t.size(), t.data() + t.size());
            std::ostringstream out;
            out << (q.valid() ? (q.finished() ? "ok" : "unfinished") : "error");
            for (const auto& [name, value] : q.params) out << " (" << name << ',' << value << ')';
            EXPECT_EQ(out.str(), c.record) << t << " split at " << split;
        }
    }
}

}  // namespace
}  // namespace utility::http
