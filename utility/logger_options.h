#pragma once

#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace utility::logger {

// The "Logger options" group of every program's command line:
// logger.control, logger.file, logger.default, logger.groups,
// logger.readable_time, logger.timezone, logger.enable_syslog. Applying the
// parsed values (boost::program_options::notify) configures the logger;
// the two time switches are applied by apply_time_switches.
boost::program_options::options_description add_options();

// Honours logger.readable_time and logger.timezone when they were given.
void apply_time_switches(const boost::program_options::variables_map& values);

// Opens the logger control socket on an address text (a unix socket path,
// "unix:path", "tcp:host:port" or host:port) with a backlog of 1 on the
// calling thread's reactor. Address and listener errors are thrown.
void start_control(const std::string& address);

// One "group=level" item: the name up to the first "=", then a decimal int
// (leading blanks skipped, trailing text ignored). Raises
// std::runtime_error "error parsing option: <item>".
void apply_group_level(const std::string& item);

// "ident[:level]": syslog under that identity for records up to the level
// (0 without one). A level that is no number raises the std::stoi errors.
void apply_syslog_option(const std::string& value);

// Syslog keeps the identity pointer: the text must outlive the process's
// use of syslog, so each one is kept for good.
const char* keep_syslog_ident(const std::string& ident);

}  // namespace utility::logger
