/*
 * Reads the command from a control request's path and sends the plain 200 reply.
 */
#include "codec/control_request.h"

#include "utility/http/server.h"

namespace zq::vornik::lumora::codec {

std::string control_command(const utility::http::Server& server) {
    if (!server.request_line || server.request_line->method() != "GET") return {};
    // Exactly three segments are required, which also makes index 2 valid: /x/y/stats gives
    // "stats".
    if (!server.target || server.target->segments.size() != 3) return {};
    return server.target->segments[2];
}

void respond_ok(utility::http::Server& server, const std::string& body, const char* content_type) {
    utility::http::Response response;
    response.status = 200;
    response.reason = "OK";
    // A null content_type leaves the header out.
    if (content_type) response.headers.emplace_back("Content-Type", content_type);
    response.append(body);
    server.respond(response);
}

}  // namespace zq::vornik::lumora::codec
