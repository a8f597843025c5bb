#include "engine_queries.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "builder/build_context.h"
#include "builder/configuration.h"
#include "builder/dot_output.h"
#include "masked_config.h"
#include "utility/http/server.h"
#include "utility/write_callback.h"

namespace zq::vornik::lumora::ovelan {

namespace {

timeval start_time{};

using utility::http::RequestParser;

// The allocator's statistics document, released with the C library's free
// once sent or dropped with the connection.
class MallocBuffer : public utility::WriteBuffer {
 public:
  MallocBuffer(char* buffer, size_t size) : WriteBuffer(buffer, size), buffer_(buffer) {}
  ~MallocBuffer() override { free(buffer_); }

 private:
  char* buffer_;
};

const std::vector<std::string>& path_of(const utility::http::Server& connection) {
  static const std::vector<std::string> none;
  return connection.target ? connection.target->segments : none;
}

int method_of(const utility::http::Server& connection) {
  return connection.request_line ? connection.request_line->method_id : RequestParser::other_method;
}

void answer_text(utility::http::Server& connection, const char* header, const char* type, const std::string& text) {
  utility::http::Response response;
  response.status = 200;
  response.reason = "Ok";
  response.headers.emplace_back(header, type);
  response.append(text);
  connection.respond(response);
}

void answer_tree(utility::http::Server& connection, const boost::property_tree::ptree& tree) {
  boost::optional<std::string> json = connection.param("json");
  std::ostringstream text;
  if (json && (*json == "1" || *json == "true" || *json == "yes")) {
    boost::property_tree::write_json(text, tree, true);
    answer_text(connection, "Content-Type", "text/json", text.str());
  } else {
    boost::property_tree::write_info(text, tree, boost::property_tree::info_writer_make_settings(' ', 4));
    answer_text(connection, "Content-Type", "text/plain", text.str());
  }
}

// Module nodes are changed at run time under ModuleConfigLock, some from
// filter threads: the copy is taken under the same lock.
boost::property_tree::ptree locked_copy(const boost::property_tree::ptree& node) {
  std::lock_guard<std::mutex> lock(config_mutex);
  return masked_config(node);
}

void answer_module_config(utility::http::Server& connection, const std::string& module) {
  BuildContext& context = process_build_context();
  auto found = context.module_index.find(module);
  if (found == context.module_index.end()) {
    utility::http::Response response;
    response.status = 404;
    response.reason = "Not found";
    connection.respond(response);
    return;
  }
  const boost::property_tree::ptree* node = context.modules[found->second].node;
  answer_tree(connection, node != nullptr ? locked_copy(*node) : boost::property_tree::ptree());
}

void answer_meminfo(utility::http::Server& connection) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) {
    utility::http::Response response;
    response.status = 503;
    response.reason = "Service Unavailable";
    connection.respond(response);
    return;
  }
  malloc_info(0, stream);
  fclose(stream);
  utility::http::Response response;
  response.status = 200;
  response.reason = "Ok";
  response.headers.emplace_back("content-type", "text/xml");
  response.callbacks.push_back(new MallocBuffer(buffer, size));
  connection.respond(response);
}

void answer_times(utility::http::Server& connection) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  timeval now{};
  gettimeofday(&now, nullptr);
  double wall = static_cast<double>(now.tv_sec - start_time.tv_sec) + now.tv_usec * 0.000001 -
                start_time.tv_usec * 0.000001;
  double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 0.000001;
  double system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 0.000001;
  std::ostringstream text;
  text << "Wallclock: " << wall << "\nUser: " << user << ' ' << user / wall << "\nSystem: " << system << ' '
       << system / wall << '\n';
  answer_text(connection, "content-type", "text/plain", text.str());
}

}  // namespace

void record_start_time() { gettimeofday(&start_time, nullptr); }

bool graphviz(const boost::shared_ptr<utility::http::Server>& connection) {
  int method = method_of(*connection);
  const std::vector<std::string>& path = path_of(*connection);
  if ((method != RequestParser::GET && method != RequestParser::HEAD) || path.empty()) return false;
  if (path[0] == "config") {
    if (path.size() == 1) {
      answer_tree(*connection, locked_copy(*config_in_use));
    } else {
      answer_module_config(*connection, path[1]);
    }
    return true;
  }
  if (path.size() != 1 || path[0] != "graphviz") return false;
  std::ostringstream dot;
  {
    std::lock_guard<std::mutex> lock(config_mutex);
    print_dot(dot, config_in_use->get_child("stream"));
  }
  answer_text(*connection, "content-type", "text/plain", dot.str());
  return true;
}

bool meminfo(const boost::shared_ptr<utility::http::Server>& connection) {
  const std::vector<std::string>& path = path_of(*connection);
  if (method_of(*connection) != RequestParser::GET || path.size() != 1) return false;
  if (path[0] == "meminfo") {
    answer_meminfo(*connection);
    return true;
  }
  if (path[0] == "times") {
    answer_times(*connection);
    return true;
  }
  return false;
}

}  // namespace zq::vornik::lumora::ovelan
