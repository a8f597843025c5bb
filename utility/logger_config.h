#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

namespace utility::logger {

// Applies the "logger" section of a service's configuration tree, when the
// tree has one. Keys (all optional; a missing one changes nothing), with
// the spellings of the command-line options accepted as well:
//   filename | file         log file
//   readable_time           boolean text: yes, YES, true or TRUE
//   timezone                boolean text
//   default                 the default level
//   level                   section: "default" or "*" sets the default
//                           level, any other child that group's level
//   groups                  "group=level" items, as logger.groups
//   listen | control        control socket address, backlog 1
//   syslog                  syslog identity; its level from syslog_level
//                           (a whole number, else 0)
//   enable_syslog           "ident[:level]", as logger.enable_syslog
// A level that is no whole number raises the tree's conversion error, a
// control address that cannot be bound utility::OSError.
void configure(const boost::property_tree::ptree& tree);
void apply_logger_section(const boost::property_tree::ptree& tree);

// Applies one "logger" section.
void configure_logger(const boost::property_tree::ptree& section);

}  // namespace utility::logger
