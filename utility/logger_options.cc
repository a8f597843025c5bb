/*
 * Declares the logger's command-line options and the parsers behind them, which the configuration
 * section uses too. Parsing alone changes nothing: most options carry a notifier, and it is
 * boost's notify that runs these and so applies the values. The two time switches take no value
 * and are read from the finished map instead.
 */
#include "utility/logger_options.h"

#include <boost/make_shared.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "utility/address.h"
#include "utility/log_proto.h"
#include "utility/logger.h"

namespace utility::logger {

namespace po = boost::program_options;

namespace {

constexpr int kControlBacklog = 1;

void apply_group_levels(const std::vector<std::string>& items) {
  for (const std::string& item : items) apply_group_level(item);
}

}  // namespace

void apply_group_level(const std::string& item) {
  const size_t equals = item.find('=');
  int level = 0;
  if (equals != std::string::npos) {
    std::istringstream number(item.substr(equals + 1));
    // Extraction stops at the first character that is no digit, so " 4trailing" gives 4, while an
    // empty or non-numeric rest fails and reaches the throw.
    number >> level;
    if (!number.fail()) {
      // An empty name sets the default level, so "=3" makes the default 3.
      set_level(item.substr(0, equals).c_str(), level);
      return;
    }
  }
  throw std::runtime_error("error parsing option: " + item);
}

const char* keep_syslog_ident(const std::string& ident) {
  static std::mutex mutex;
  // A list does not move its elements when it grows, so pointers handed out earlier stay valid.
  static auto* kept = new std::list<std::string>;
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(ident);
  return kept->back().c_str();
}

void apply_syslog_option(const std::string& value) {
  const size_t colon = value.find(':');
  // "svc:4" gives the identity "svc" and level 4; "svc" alone gives level 0, which lets through
  // ERROR.
  const int level = colon == std::string::npos ? 0 : std::stoi(value.substr(colon + 1));
  enable_syslog(keep_syslog_ident(value.substr(0, colon)), level);
}

void start_control(const std::string& address_text) {
  const Address address(address_text);
  // The local pointer ends with this function; the reactor's reference keeps the listener alive.
  auto factory = boost::make_shared<LogProtoFactory>();
  factory->listen(address, kControlBacklog);
}

po::options_description add_options() {
  po::options_description options("Logger options");
  options.add_options()
      ("logger.control", po::value<std::string>()->notifier(&start_control), "logger control address")
      ("logger.file", po::value<std::string>()->notifier([](const std::string& path) { reopen(path.c_str()); }),
       "log file name; default - stdout")
      ("logger.default", po::value<int>()->default_value(1)->notifier(&set_default_level),
       "default logging level; logger groups without explicit level will have this level")
      ("logger.groups", po::value<std::vector<std::string>>()->composing()->notifier(&apply_group_levels),
       "logger group levels, example: --logger.groups=reactor=1")
      ("logger.readable_time", "timestamps in readable format")
      ("logger.timezone", "timezone information in log records")
      ("logger.enable_syslog", po::value<std::string>()->notifier(&apply_syslog_option),
       "enable syslog for given facility:level");
  return options;
}

void apply_time_switches(const po::variables_map& values) {
  if (values.count("logger.readable_time") != 0) set_readable_time(true);
  if (values.count("logger.timezone") != 0) set_timezone(true);
}

}  // namespace utility::logger
