/*
 * Applies a configuration section by calling the logger's setters one key after another, skipping
 * missing keys. The order settles conflicts: the level section comes after the default key and the
 * groups items after both, so the later setting wins. A conversion or listener error ends the run
 * by exception, and what was applied before it stays in force.
 */
#include "utility/logger_config.h"

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <string>

#include "utility/logger.h"
#include "utility/logger_options.h"

namespace utility::logger {

namespace pt = boost::property_tree;

namespace {

bool is_true(const std::string& text) { return text == "yes" || text == "YES" || text == "true" || text == "TRUE"; }

// A whole decimal number with optional blanks around it; 0 otherwise.
int whole_number_or_zero(const std::string& text) {
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  skip_blanks();
  const size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits) return 0;
  const std::string number = text.substr(start, i - start);
  skip_blanks();
  // "2x" stops short of the end and yields 0, whereas " 2 " reaches it and yields 2.
  if (i != text.size()) return 0;
  try {
    // Digits alone do not guarantee a fit: a number beyond int makes stoi throw, and the result is
    // 0.
    return std::stoi(number);
  } catch (const std::exception&) {
    return 0;
  }
}

boost::optional<std::string> first_of(const pt::ptree& section, const char* key, const char* other_key) {
  if (auto value = section.get_optional<std::string>(key)) return value;
  return section.get_optional<std::string>(other_key);
}

}  // namespace

void configure_logger(const pt::ptree& section) {
  if (auto path = first_of(section, "filename", "file")) reopen(path->c_str());
  if (auto text = section.get_optional<std::string>("readable_time")) set_readable_time(is_true(*text));
  if (auto text = section.get_optional<std::string>("timezone")) set_timezone(is_true(*text));
  // get<int> throws on text that is no number; get_optional<int> would treat it like a missing
  // key.
  if (section.count("default") != 0) set_default_level(section.get<int>("default"));
  if (auto levels = section.get_child_optional("level")) {
    for (const auto& [name, child] : *levels) {
      const int level = child.get_value<int>();
      set_level(name == "default" || name == "*" ? "" : name.c_str(), level);
    }
  }
  // A tree may hold several children of one name, so the walk finds each groups item where a
  // lookup by key would return just one.
  for (const auto& [key, child] : section) {
    if (key == "groups") apply_group_level(child.data());
  }
  if (auto address = first_of(section, "listen", "control")) start_control(*address);
  // When both spellings are present, this one wins and enable_syslog is not read.
  if (auto ident = section.get_optional<std::string>("syslog")) {
    const int level = whole_number_or_zero(section.get<std::string>("syslog_level", ""));
    enable_syslog(keep_syslog_ident(*ident), level);
  } else if (auto value = section.get_optional<std::string>("enable_syslog")) {
    apply_syslog_option(*value);
  }
}

void configure(const pt::ptree& tree) {
  if (auto section = tree.get_child_optional("logger")) configure_logger(*section);
}

void apply_logger_section(const pt::ptree& tree) { configure(tree); }

}  // namespace utility::logger
