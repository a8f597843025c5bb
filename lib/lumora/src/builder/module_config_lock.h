#pragma once

#include <mutex>
#include <string>

#include <boost/property_tree/ptree.hpp>

namespace zq::vornik::lumora::ovelan {

// How a filter persists a setting changed at run time:
//   ModuleConfigLock lock(name());
//   lock.node->put("key", value);
//   save_cached_config();
// The lock serialises every change of the live configuration and every
// rewrite of the cached file. For a name the builder does not know, `node`
// is a scratch tree that disappears with the lock.
class ModuleConfigLock {
 public:
  explicit ModuleConfigLock(const std::string& module_name);
  ModuleConfigLock(const ModuleConfigLock&) = delete;
  ModuleConfigLock& operator=(const ModuleConfigLock&) = delete;

  boost::property_tree::ptree* node;

 private:
  boost::property_tree::ptree scratch_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace zq::vornik::lumora::ovelan
