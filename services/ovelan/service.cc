/*
 * Runs the engine process from start to exit. run_service claims the reactor, redirects standard
 * error into the log, loads the configuration and hands that one tree to logging, database,
 * monitor and pipeline in turn, then stays in the reactor loop. It and exit_on_exception share one
 * ending: a pause, a log flush, then _exit. As _exit runs no destructors or exit handlers, the
 * explicit flush is what gets queued records written.
 */
#include "service.h"

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "builder/configuration.h"
#include "builder/pipeline_start.h"
#include "database/database_connection.h"
#include "engine_queries.h"
#include "heartbeat.h"
#include "monitor/monitor.h"
#include "stderr_capture.h"
#include "support/version_banner.h"
#include "utility/address.h"
#include "utility/logger.h"
#include "utility/logger_config.h"
#include "utility/reactor.h"

namespace zq::vornik::lumora::ovelan {

namespace {

utility::logger::Group log_group("ovelan");

// Kept until the process ends.
std::vector<boost::shared_ptr<Filter>>* pipeline_filters = nullptr;

// True for the same prefixes that Address::parse sends to unix_path: "unix:x.sock" counts,
// "tcp:host:80" does not. The two must change together.
bool is_unix_socket_text(const std::string& text) { return text.starts_with("/") || text.starts_with("unix:"); }

// Without monitor_address nothing is started, and graphviz and meminfo are not connected either.
void start_engine_monitor(const boost::property_tree::ptree& config) {
  boost::optional<std::string> address_text = config.get_optional<std::string>("monitor_address");
  if (!address_text) return;
  boost::optional<std::string> owner = config.get_optional<std::string>("monitor_owner");
  utility::Address address;
  address.parse(*address_text);
  if (owner && is_unix_socket_text(*address_text)) {
    start_monitor_unix(address, *owner);
    ULOG_INFO(log_group) << "Monitor on " << address << " owned by " << *owner;
  } else {
    if (owner) {
      ULOG_WARNING(log_group) << "monitor_owner \"" << *owner << "\" ignored: monitor_address " << *address_text
                              << " is not a unix socket";
    }
    utility::Address bound = start_monitor(address);
    ULOG_INFO(log_group) << "Monitor on " << bound;
  }
  monitor_http_signal().connect(graphviz, boost::signals2::at_back);
  monitor_http_signal().connect(meminfo, boost::signals2::at_back);
}

}  // namespace

void exit_on_exception(const char* text) {
  std::cerr << text << "\n";
  std::cerr.flush();
  ULOG_ERROR(log_group) << "toplevel exception: " << text;
  // Once the capture runs, the text written to standard error reaches the log through the reader
  // thread. The pause gives that thread time to queue its record, so the flush has to come after
  // it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  utility::logger::flush();
  _exit(1);
}

void run_service(int count, char** args) {
  // The first thread to ask owns the main reactor; it must be this one, not
  // the capture's reader or a library's thread.
  utility::Reactor* reactor = utility::Reactor::instance();
  curl_global_init(CURL_GLOBAL_ALL);
  start_stderr_capture();
  record_start_time();
  load_cached_config(std::span<char* const>(args, static_cast<size_t>(count)));
  boost::property_tree::ptree& config = *config_in_use;
  utility::logger::configure(config);
  DatabaseConnection::configure(config);
  std::ostringstream version;
  write_version(version);
  ULOG_INFO(log_group) << "version: " << version.str();
  if (boost::optional<boost::property_tree::ptree&> params = config.get_child_optional("default_thread_params")) {
    set_default_thread_params(*params);
  }
  start_engine_monitor(config);
  // get_child throws when "stream" is absent, unlike the optional default_thread_params above. The
  // vector is never deleted, so its shared pointers hold the filters until the process ends.
  pipeline_filters = new std::vector<boost::shared_ptr<Filter>>(start_pipeline(config.get_child("stream")));
  ULOG_INFO(log_group) << "Started";
  heartbeat();
  // run() is called again for as long as it returns non-zero and the reactor is not stopped; a 0
  // or a stop leads to the exit below.
  while (!utility::Reactor::stopped() && reactor->run() != 0) {
  }
  ULOG_INFO(log_group) << "Exiting";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  utility::logger::flush();
  _exit(1);
}

}  // namespace zq::vornik::lumora::ovelan
