#pragma once

// The request texts the HTTP client is expected to send, written out in
// full so tests compare them byte for byte.

#include <string>

namespace utility::http::testing {

inline std::string expected_get(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.0\r\nHost: " + host +
         "\r\nUser-Agent: Ovelan/21.8\r\nAccept: */*\r\nConnection: close\r\n\r\n";
}

inline std::string expected_post(const std::string& target, const std::string& host,
                                 const std::string& body) {
  return "POST " + target + " HTTP/1.0\r\nHost: " + host +
         "\r\nUser-Agent: Ovelan/21.8\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nAccept: */*\r\nConnection: close\r\n\r\n" + body +
         "\r\n";
}

}  // namespace utility::http::testing
