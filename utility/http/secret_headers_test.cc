/*
 * Compares masked heads with their expected text: whole and cut-off heads, either kind of line
 * end, header names in other cases, a folded cookie line, and secrets in the query.
 */
#include "utility/http/secret_headers.h"

#include <gtest/gtest.h>

namespace utility::http {
namespace {

TEST(SecretHeadersTest, MasksCredentialLinesOfARawHead) {
    struct Case {
        std::string head, masked;
    };
    // X-Authorization stays readable because the name has to match as a whole, while the folded
    // c=d line goes away with its COOKIE header.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nX: y\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: ***\r\nX: y\r\n\r\n"},
        {"GET / HTTP/1.1\nCOOKIE: a=b\n  c=d\nX: y\n\n", "GET / HTTP/1.1\nCOOKIE: ***\nX: y\n\n"},
        {"GET / HTTP/1.1\r\nproxy-authorization:secret", "GET / HTTP/1.1\r\nproxy-authorization: ***"},
        {"GET /a?token=abc HTTP/1.1\r\nX: y\r\n\r\n", "GET /a?token=*** HTTP/1.1\r\nX: y\r\n\r\n"},
        {"GET /a?password=abc", "GET /a?password=***"},
        {"GET http://h:1/ HTTP/1.1\r\nX-Authorization: v\r\n\r\n",
         "GET http://h:1/ HTTP/1.1\r\nX-Authorization: v\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_secret_header_lines(c.head), c.masked) << c.head;
}

}  // namespace
}  // namespace utility::http
