// The engine in service mode, run as a program and queried with curl.
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "utility/testing/child_process.h"
#include "utility/testing/temp_dir.h"

namespace {

using utility::testing::ChildProcess;
using utility::testing::run_program;

// The program of this build: under LUMORA_BINARY_DIR, else beside this
// test program, which is built into the same folder.
std::string ovelan_path() {
  if (const char* build = std::getenv("LUMORA_BINARY_DIR")) {
    std::string path = std::string(build) + "/services/ovelan/ovelan";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/ovelan";
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Answer {
  int status = 0;
  std::string reason;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// One request with curl; `target` is appended to the monitor's base URL.
Answer curl(const std::vector<std::string>& options, const std::string& url) {
  std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-i", "--max-time", "20"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(url);
  utility::testing::ProgramResult result = run_program(argv);
  Answer answer;
  size_t head_end = result.out.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    ADD_FAILURE() << "no answer to " << url << ": " << result.err;
    return answer;
  }
  std::istringstream head(result.out.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  std::smatch status;
  if (std::regex_search(line, status, std::regex("^HTTP/1\\.[01] ([0-9]{3}) ?([^\r]*)"))) {
    answer.status = std::stoi(status[1]);
    answer.reason = status[2];
  }
  while (std::getline(head, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    answer.headers.emplace(line.substr(0, colon), value);
  }
  answer.body = result.out.substr(head_end + 4);
  return answer;
}

std::string header(const Answer& answer, const std::string& name) {
  auto found = answer.headers.find(name);
  return found == answer.headers.end() ? "" : found->second;
}

// The engine's own records and the captured lines are at INFO; the default
// level shows only warnings and errors.
const std::string info_logging = "logger { level { ovelan 2\n std_err 2 } }\n";

class OvelanService : public ::testing::Test {
 protected:
  // Starts the engine on `config` and waits for its "Started" record.
  std::unique_ptr<ChildProcess> start(const std::string& config_text) {
    write_file(config, config_text);
    auto engine = std::make_unique<ChildProcess>(std::vector<std::string>{ovelan_path(), config});
    EXPECT_TRUE(engine->wait_for_stderr("[ovelan] [INFO] Started")) << engine->err();
    return engine;
  }

  static std::string monitor_url(ChildProcess& engine) {
    std::smatch match;
    const std::string& log = engine.err();
    if (!std::regex_search(log, match, std::regex("Monitor on (127\\.0\\.0\\.1:[0-9]+)"))) {
      ADD_FAILURE() << "no monitor address in the log:\n" << log;
      return "";
    }
    return "http://" + match[1].str();
  }

  utility::testing::TempDir dir;
  std::string config = dir.file("engine.conf");
};

TEST_F(OvelanService, QueriesOnALoopbackMonitor) {
  auto engine = start(
      "logger { level { ovelan 2\n heartbeat 5 } }\n"
      "database { dsn \"host=/nowhere dbname=dvr password=s3cret\" }\n"
      "monitor_address 127.0.0.1:0\n"
      "monitor_owner nobody\n"
      "stream {\n"
      "  connect {\n"
      "    records { class PbReader\n channel demo\n source \"http://user:pw@relay.example/live\" }\n"
      "    recorder { class PbWriter\n token abc }\n"
      "  }\n"
      "}\n");
  const std::string base = monitor_url(*engine);
  ASSERT_FALSE(base.empty());

  // Start-up records: version, the owner warning, the first heartbeat.
  EXPECT_TRUE(std::regex_search(engine->err(), std::regex("\\[ovelan\\] \\[INFO\\] version: R25\\.9/[0-9a-f]{40} ")));
  EXPECT_NE(engine->err().find("[ovelan] [WARNING] monitor_owner \"nobody\" ignored"), std::string::npos);
  EXPECT_TRUE(engine->wait_for_stderr("[heartbeat] [DEBUG] alive"));

  Answer whole = curl({}, base + "/config");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.reason, "Ok");
  EXPECT_EQ(header(whole, "Content-Type"), "text/plain");
  EXPECT_NE(whole.body.find("monitor_address 127.0.0.1:0\n"), std::string::npos) << whole.body;
  EXPECT_NE(whole.body.find("    dsn \"host=/nowhere dbname=dvr password=***\""), std::string::npos) << whole.body;
  EXPECT_NE(whole.body.find("http://user:***@relay.example/live"), std::string::npos) << whole.body;
  EXPECT_EQ(whole.body.find("s3cret"), std::string::npos);
  EXPECT_EQ(whole.body.find(":pw@"), std::string::npos);

  struct JsonCase {
    const char* query;
    const char* type;
  } json_cases[] = {
      {"?json=yes", "text/json"}, {"?json=1", "text/json"},    {"?json=true", "text/json"},
      {"?json=TRUE", "text/plain"}, {"?json=no", "text/plain"}, {"?other=1", "text/plain"},
  };
  for (const JsonCase& c : json_cases) {
    Answer answer = curl({}, base + "/config" + c.query);
    EXPECT_EQ(answer.status, 200) << c.query;
    EXPECT_EQ(header(answer, "Content-Type"), c.type) << c.query;
    if (std::string(c.type) == "text/json") {
      EXPECT_NE(answer.body.find("\"monitor_address\": \"127.0.0.1:0\""), std::string::npos) << answer.body;
      EXPECT_NE(answer.body.find("password=***"), std::string::npos) << answer.body;
    }
  }

  Answer module = curl({}, base + "/config/recorder/ignored");
  EXPECT_EQ(module.status, 200);
  EXPECT_EQ(module.body, "class PbWriter\ntoken ***\n");
  Answer unknown = curl({}, base + "/config/nosuchmodule");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.reason, "Not found");
  EXPECT_EQ(unknown.body, "");

  Answer dot = curl({}, base + "/graphviz");
  EXPECT_EQ(dot.status, 200);
  EXPECT_EQ(header(dot, "content-type"), "text/plain");
  EXPECT_EQ(dot.body, "digraph stream {\n\"records\" -> \"recorder\";\n}\n");
  Answer dot_head = curl({"-I"}, base + "/graphviz");
  EXPECT_EQ(dot_head.status, 200);
  EXPECT_EQ(header(dot_head, "Content-Length"), std::to_string(dot.body.size()));

  Answer memory = curl({}, base + "/meminfo");
  EXPECT_EQ(memory.status, 200);
  EXPECT_EQ(header(memory, "content-type"), "text/xml");
  EXPECT_TRUE(memory.body.starts_with("<malloc version=")) << memory.body.substr(0, 200);
  EXPECT_EQ(header(memory, "Content-Length"), std::to_string(memory.body.size()));

  Answer times = curl({}, base + "/times");
  EXPECT_EQ(times.status, 200);
  EXPECT_EQ(header(times, "content-type"), "text/plain");
  EXPECT_TRUE(std::regex_match(times.body, std::regex("Wallclock: [0-9.e+-]+\nUser: [0-9.e+-]+ [0-9.e+-]+\n"
                                                      "System: [0-9.e+-]+ [0-9.e+-]+\n")))
      << times.body;

  // Left to the other handlers: none of these is an engine answer.
  struct Other {
    std::vector<std::string> options;
    const char* path;
  } others[] = {
      {{}, "/graphviz/more"}, {{}, "/meminfo/more"}, {{}, "/times/more"},
      {{"-I"}, "/times"},     {{"-I"}, "/meminfo"},  {{"-X", "POST", "-d", "x=1"}, "/config"},
  };
  for (const Other& o : others) {
    Answer answer = curl(o.options, base + o.path);
    EXPECT_NE(answer.status, 200) << o.path;
    EXPECT_TRUE(answer.body.find("Wallclock") == std::string::npos && answer.body.find("digraph") == std::string::npos &&
                answer.body.find("<malloc") == std::string::npos && answer.body.find("monitor_address") == std::string::npos)
        << o.path << ": " << answer.body;
  }
}

TEST_F(OvelanService, UnixSocketMonitorWithAndWithoutOwner) {
  struct stat info {};
  const std::string plain = dir.file("plain.sock");
  auto first = start(info_logging + "monitor_address " + plain + "\nstream { }\n");
  Answer answer = curl({"--unix-socket", plain}, "http://engine/times");
  EXPECT_EQ(answer.status, 200);
  ASSERT_EQ(stat(plain.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());

  if (geteuid() != 0) GTEST_SKIP() << "handing the socket to another user needs root";
  const std::string owned = dir.file("owned.sock");
  config = dir.file("owned.conf");
  auto second = start(info_logging + "monitor_address unix:" + owned + "\nmonitor_owner nobody\nstream { }\n");
  EXPECT_EQ(curl({"--unix-socket", owned}, "http://engine/graphviz").body, "digraph stream {\n}\n");
  ASSERT_EQ(stat(owned.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
}

TEST_F(OvelanService, RecordsReachAStandardErrorSocketOnceWithoutBeingCapturedAgain) {
  // A configuration without "stream" ends the engine two seconds after its
  // error: everything it logged until then is on the socket, each record
  // once, and the captured copy of the error text among them.
  write_file(config, "logger { level { default 2 } }\n");
  ChildProcess engine({ovelan_path(), config}, true);
  int status = engine.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::istringstream lines(engine.err());
  int errors = 0;
  int captured = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[ovelan] [ERROR] toplevel exception: No such node (stream)") != std::string::npos) ++errors;
    if (line.find("[std_err] [INFO] No such node (stream)") != std::string::npos) ++captured;
    EXPECT_EQ(line.find("[std_err] [INFO] ["), std::string::npos) << line;
  }
  EXPECT_EQ(errors, 1) << engine.err();
  EXPECT_EQ(captured, 1) << engine.err();
}

TEST_F(OvelanService, TheCachedConfigurationInUseSuppliesEveryKey) {
  const std::string socket = dir.file("cached.sock");
  const std::string cached = dir.file("cached.conf");
  write_file(cached, info_logging + "monitor_address " + socket +
                         "\nstream {\n connect {\n  r { class PbReader\n channel c }\n  w { class PbWriter }\n }\n}\n");
  auto engine = start(info_logging + "cached_config " + cached + "\nstream { }\n");
  EXPECT_NE(engine->err().find("[WARNING] Reading cached configuration " + cached), std::string::npos) << engine->err();
  EXPECT_EQ(curl({"--unix-socket", socket}, "http://engine/graphviz").body, "digraph stream {\n\"r\" -> \"w\";\n}\n");
  Answer whole = curl({"--unix-socket", socket}, "http://engine/config");
  EXPECT_NE(whole.body.find("monitor_address " + socket), std::string::npos) << whole.body;
  EXPECT_EQ(whole.body.find("cached_config"), std::string::npos) << whole.body;
}

TEST_F(OvelanService, WithoutMonitorAddressThereIsNoMonitor) {
  auto engine = start(info_logging + "stream { }\n");
  EXPECT_EQ(engine->err().find("Monitor on"), std::string::npos) << engine->err();
}

TEST_F(OvelanService, StartFailuresEndThroughTheTopLevelHandlerWithCapturedText) {
  // A socket path far too long: the error's text is a 3000-character line
  // on standard error, which the capture logs as three records.
  const std::string too_long = "/" + std::string(2971, 'p');
  const std::string long_line_config = dir.file("long_line.conf");
  write_file(long_line_config, info_logging + "monitor_address " + too_long + "\nstream { }\n");
  const std::string no_stream = dir.file("no_stream.conf");
  write_file(no_stream, info_logging + "database { tp_high 2 }\n");

  ChildProcess long_line({ovelan_path(), long_line_config});
  ChildProcess without_stream({ovelan_path(), no_stream});
  int long_line_status = long_line.finish();
  int without_stream_status = without_stream.finish();

  EXPECT_TRUE(WIFEXITED(long_line_status) && WEXITSTATUS(long_line_status) == 1) << long_line_status;
  const std::string text = "Local socket path too long: " + too_long;
  ASSERT_EQ(text.size(), 3000u);
  std::vector<size_t> pieces;
  std::string joined;
  std::istringstream lines(long_line.err());
  for (std::string line; std::getline(lines, line);) {
    const std::string marker = "[std_err] [INFO] ";
    size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    pieces.push_back(line.size() - at - marker.size());
    joined += line.substr(at + marker.size());
  }
  EXPECT_EQ(pieces, (std::vector<size_t>{1022, 1022, 956}));
  EXPECT_EQ(joined, text);
  EXPECT_NE(long_line.err().find("[ovelan] [ERROR] toplevel exception: " + text + "\n"), std::string::npos);

  EXPECT_TRUE(WIFEXITED(without_stream_status) && WEXITSTATUS(without_stream_status) == 1);
  EXPECT_NE(without_stream.err().find("[ovelan] [ERROR] toplevel exception: No such node (stream)"), std::string::npos)
      << without_stream.err();
  EXPECT_NE(without_stream.err().find("[std_err] [INFO] No such node (stream)"), std::string::npos);
}

}  // namespace
