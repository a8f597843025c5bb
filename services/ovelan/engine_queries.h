#pragma once

#include <boost/shared_ptr.hpp>

namespace utility::http {
class Server;
}

namespace zq::vornik::lumora::ovelan {

// The engine's own monitor queries. Each answers its requests and returns
// true, or leaves the request alone and returns false.
//
// GET or HEAD "config", "config/<module>/...": the configuration (secrets
// masked) as INFO text, or JSON with ?json=1|true|yes; GET or HEAD
// "graphviz": the pipeline as DOT.
bool graphviz(const boost::shared_ptr<utility::http::Server>& connection);
// GET "meminfo": the C library allocator's statistics (XML); GET "times":
// wall-clock, user and system seconds since the start.
bool meminfo(const boost::shared_ptr<utility::http::Server>& connection);

// Taken once at start-up, before the monitor can answer "times".
void record_start_time();

}  // namespace zq::vornik::lumora::ovelan
