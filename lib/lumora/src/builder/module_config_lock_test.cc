/*
 * Starts a two-module pipeline and the HTTP monitor in one process, changes a setting with curl
 * and checks that a fresh load of the configuration returns the new value. The request reaches
 * Tunable::on_http, which edits the live tree under ModuleConfigLock and saves it. The test thread
 * runs the reactor while a second thread waits for curl. Clearing the configuration globals then
 * stands in for a restart.
 */
#include "builder/module_config_lock.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <gtest/gtest.h>

#include "builder/configuration.h"
#include "builder/pipeline_start.h"
#include "filter/filter.h"
#include "monitor/monitor.h"
#include "utility/http/server.h"
#include "utility/reactor.h"
#include "utility/testing/run_loop.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora::ovelan {
namespace {

// A module that persists a setting changed over its HTTP control, the way
// the system's filters do.
class Tunable : public Filter {
 public:
  void on_http(const boost::shared_ptr<utility::http::Server>& connection) override {
    const boost::optional<std::string> level = connection->param("level");
    if (!level) {
      Filter::on_http(connection);
      return;
    }
    {
      // The save belongs inside the lock's scope, because the lock also covers rewrites of the
      // cached file. The scope ends before the response is built, so the mutex is not held while
      // answering.
      ModuleConfigLock lock(name());
      lock.node->put("level", *level);
      save_cached_config();
    }
    utility::http::Response response;
    response.status = 200;
    response.reason = "OK";
    response.headers.emplace_back("Content-Type", "text/plain");
    response.append("OK");
    connection->respond(response);
  }
};

boost::shared_ptr<Filter> create_tunable(const ModuleArgs&) { return boost::make_shared<Tunable>(); }

ModuleFactory factories(const std::string& class_name) {
  return class_name == "Tunable" ? &create_tunable : nullptr;
}

std::string curl(const std::string& arguments) {
  std::string out;
  FILE* pipe = ::popen(("curl -s --max-time 10 " + arguments).c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(RunTimeSettings, ChangeOverTheMonitorSurvivesARestart) {
  utility::Reactor::instance();
  utility::testing::TempDir dir;
  const std::string cached = dir.file("cached.info");
  const std::string main = dir.file("main.info");
  std::ofstream(main) << "cached_config \"" << cached << "\"\ndisable_analyzer\n"
                      << "stream { connect { Gain { class Tunable\n level 1 }\n Out { class Tunable } } }\n";

  std::vector<char*> args{const_cast<char*>(main.c_str())};
  load_cached_config(args);
  const auto sources = start_pipeline(config_in_use->get_child("stream"), &factories);
  ASSERT_EQ(sources.size(), 1u);
  const std::string socket = dir.file("monitor.sock");
  start_monitor(utility::Address(socket));

  std::string answer;
  std::atomic<bool> done{false};
  // curl blocks until it has its answer, so it gets its own thread and leaves this one free to run
  // the loop that serves it.
  std::thread client([&] {
    answer = curl("--unix-socket '" + socket + "' -d '' 'http://localhost/module/Gain/set?level=7'");
    done = true;
    // The flag is set before the wakeup, so a loop woken by this call already finds the condition
    // true.
    utility::wakeup_reactor();
  });
  EXPECT_TRUE(utility::testing::run_until([&] { return done.load(); }, 20000));
  client.join();
  EXPECT_EQ(answer, "OK");

  // The next start reads the change back from the cached file.
  config_root.clear();
  cached_config_tree.clear();
  config_in_use = &config_root;
  load_cached_config(args);
  // The pointer was set back to config_root above, so this value shows that the load itself chose
  // the cached file.
  EXPECT_EQ(config_in_use, &cached_config_tree);
  EXPECT_EQ(config_in_use->get<int>("stream.connect.Gain.level"), 7);
  EXPECT_FALSE(config_in_use->get_child_optional("stream.connect.Out.level"));
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
