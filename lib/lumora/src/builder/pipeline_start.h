#pragma once

#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "builder/module_registry.h"

namespace zq::vornik::lumora {
class Filter;
}

namespace zq::vornik::lumora::ovelan {

// Builds, connects and starts the pipeline of a "stream" section in the
// process-wide builder state: the automatic Analyzer first (unless
// "disable_analyzer" is set at the configuration root), every module's
// filter, then the Stopper behind all of them, then the start message to
// every module in index order. Returns the sources, which the caller keeps
// for the life of the pipeline. `lookup` finds module factories; other
// registries than the built-in one serve tests.
std::vector<boost::shared_ptr<Filter>> start_pipeline(boost::property_tree::ptree& stream,
                                                      FactoryLookup lookup = nullptr);

// The automatic Analyzer's settings from the configuration root's
// "Analyzer" node, milliseconds each.
struct AnalyzerSettings {
  int freeze_treshold = 500;
  int update_frequency = 2000;
};
AnalyzerSettings analyzer_settings(const boost::property_tree::ptree& config);

// Makes one module's filter through its factory. An unknown class ends the
// process; a factory's exception passes through.
boost::shared_ptr<Filter> create_module(const std::string& class_name, const std::string& argument,
                                        const boost::property_tree::ptree& node, const std::string& name,
                                        FactoryLookup lookup = nullptr);

}  // namespace zq::vornik::lumora::ovelan
