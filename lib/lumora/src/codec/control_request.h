#pragma once

// The control requests of the codec filters: GET requests whose path has
// three components, the last one naming the command.

#include <string>

namespace utility::http {
class Server;
}

namespace zq::vornik::lumora::codec {

// The command of the connection's current request, or the empty text when
// the request is not such a control request.
std::string control_command(const utility::http::Server& server);

// Answers 200 "OK" with the body and, when given, a Content-Type.
void respond_ok(utility::http::Server& server, const std::string& body, const char* content_type);

}  // namespace zq::vornik::lumora::codec
