#include "builder/module_config_lock.h"

#include "builder/build_context.h"
#include "builder/configuration.h"

namespace zq::vornik::lumora::ovelan {

ModuleConfigLock::ModuleConfigLock(const std::string& module_name) : node(&scratch_) {
  // The module table is complete before any filter runs and does not change
  // afterwards, so it is read without the mutex.
  const BuildContext& context = process_build_context();
  if (const auto found = context.module_index.find(module_name); found != context.module_index.end()) {
    boost::property_tree::ptree* module_node = context.modules[found->second].node;
    if (module_node != nullptr) node = module_node;
  }
  lock_ = std::unique_lock<std::mutex>(config_mutex);
}

}  // namespace zq::vornik::lumora::ovelan
