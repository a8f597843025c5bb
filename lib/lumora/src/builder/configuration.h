#pragma once

#include <iosfwd>
#include <mutex>
#include <span>

#include <boost/property_tree/ptree.hpp>

namespace zq::vornik::lumora::ovelan {

// The main configuration file as read at start.
extern boost::property_tree::ptree config_root;
// The cached configuration file, when one was read.
extern boost::property_tree::ptree cached_config_tree;
// The tree the process works with: config_root, or cached_config_tree when
// load_cached_config chose it. Fixed after start-up.
extern boost::property_tree::ptree* config_in_use;
// A copy of the configuration's "default_thread_params" node.
extern boost::property_tree::ptree default_thread_params_tree;
// Held by every live ModuleConfigLock.
extern std::mutex config_mutex;

// Reads INFO (following its "include" directives); when that fails, logs the
// parse error and reads the same content as JSON, whose error is thrown.
void read_config_file(const char* path, boost::property_tree::ptree& tree);
void read_config_file(std::istream& in, boost::property_tree::ptree& tree);

// `args` are the engine's arguments after its options; the first is the
// main configuration file, whose errors are thrown. The cached file named by
// "cached_config" replaces it unless it is unusable or the main file's
// "version" is higher.
void load_cached_config(std::span<char* const> args);

// Rewrites the cached configuration file from config_in_use, atomically.
// Call it while holding a ModuleConfigLock. Failures are logged only.
void save_cached_config() noexcept;

void set_default_thread_params(const boost::property_tree::ptree& params);

}  // namespace zq::vornik::lumora::ovelan
