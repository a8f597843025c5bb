#pragma once

#include <string>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>

namespace zq::vornik::lumora {

class Filter;

// What a module factory receives. The references stay valid for the
// duration of the factory call only; a factory copies what it keeps.
struct ModuleArgs {
  // The module's definition node inside the "stream" section (an empty tree
  // for modules the builder invented).
  const boost::property_tree::ptree& node;
  // The text after the first "#" of the module's key when the type was taken
  // from the key; factories may use it as a default parameter.
  const std::string& argument;
  // The module's instance name, the key exactly as written.
  const std::string& name;
};

// Reads the module's keys and makes its filter. Configuration errors are
// thrown out of the factory.
using ModuleFactory = boost::shared_ptr<Filter> (*)(const ModuleArgs& args);

}  // namespace zq::vornik::lumora
