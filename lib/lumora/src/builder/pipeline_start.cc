/*
 * Turns a stream section into running filters. start_pipeline fills a fresh process-wide context
 * and has build_graph call connect_modules for the connections, which makes filters through
 * create_module and joins them with pipes. A pass over the module table then attaches the Stopper,
 * collects the sources and sends the start messages.
 */
#include "builder/pipeline_start.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "builder/build_context.h"
#include "builder/configuration.h"
#include "builder/fatal_error.h"
#include "builder/stopper.h"
#include "factories/module_keys.h"
#include "filter/filter.h"

#if __has_include("analysis/analyzer.h")
#include "analysis/analyzer.h"
#define LUMORA_HAVE_ANALYZER 1
#endif

namespace zq::vornik::lumora::ovelan {

namespace {

boost::shared_ptr<Filter> make_analyzer() {
#ifdef LUMORA_HAVE_ANALYZER
  const AnalyzerSettings settings = analyzer_settings(*config_in_use);
  auto analyzer = boost::make_shared<Analyzer>(settings.update_frequency, settings.freeze_treshold);
  analyzer->set_name("Analyzer");
  return analyzer;
#else
  // Stream analysis is not part of this build.
  return {};
#endif
}

}  // namespace

AnalyzerSettings analyzer_settings(const boost::property_tree::ptree& config) {
  AnalyzerSettings settings;
  if (const auto node = config.get_child_optional("Analyzer")) {
    // The struct's default doubles as the fallback, so a missing or unreadable value leaves 500 or
    // 2000 in place.
    settings.freeze_treshold = value_or(*node, "freeze_treshold", settings.freeze_treshold);
    settings.update_frequency = value_or(*node, "update_frequency", settings.update_frequency);
  }
  return settings;
}

boost::shared_ptr<Filter> create_module(const std::string& class_name, const std::string& argument,
                                        const boost::property_tree::ptree& node, const std::string& name,
                                        FactoryLookup lookup) {
  const ModuleArgs args{node, argument, name};
  const ModuleFactory factory = (lookup != nullptr ? lookup : &find_module_factory)(class_name);
  if (factory == nullptr) fatal_config_error("Unknown module class: " + class_name);
  return factory(args);
}

void BuildContext::connect_modules(ModuleData& from, ModuleData& to) {
  auto make = [this](ModuleData& module) {
    // ModuleArgs keeps a reference to the node, so a module without one needs an empty tree that
    // outlives the factory call.
    static const boost::property_tree::ptree no_node;
    module.filter = create_module(module.class_name, module.argument, module.node != nullptr ? *module.node : no_node,
                                  module.name, find_factory);
    // Nothing downstream may see an empty filter; the type is known but has
    // no filter in this system.
    if (!module.filter) fatal_config_error("Module " + module.name + " of class " + module.class_name + " creates no filter");
    module.filter->set_name(module.name);
    if (analyzer) make_pipe(module.filter, analyzer);
  };
  // A module is made at its first connection; later ones find the filter set and just add a pipe.
  if (!from.filter) make(from);
  if (!to.filter) {
    make(to);
    to.flags &= ~ModuleData::no_input;
  }
  make_pipe(from.filter, to.filter);
}

std::vector<boost::shared_ptr<Filter>> start_pipeline(boost::property_tree::ptree& stream, FactoryLookup lookup) {
  BuildContext& context = process_build_context();
  // Replacing the context drops the previous module table, so the fields below must be set after
  // this line. They must also be set before build_graph, whose callback reads find_factory and
  // analyzer.
  context = BuildContext();
  context.stream = &stream;
  context.find_factory = lookup;
  if (!config_in_use->get_child_optional("disable_analyzer")) context.analyzer = make_analyzer();

  context.build_graph(boost::bind(&BuildContext::connect_modules, &context, boost::placeholders::_1,
                                  boost::placeholders::_2));

  auto stopper = boost::make_shared<Stopper>();
  stopper->set_name("__Stopper");
  std::vector<boost::shared_ptr<Filter>> sources;
  for (ModuleData& module : context.modules) {
    // A module that took part in no connection never got a filter and is skipped.
    if (!module.filter) continue;
    make_pipe(module.filter, stopper);
    if ((module.flags & ModuleData::no_input) != 0) sources.push_back(module.filter);
    // build_graph has returned by now, so the pipes between modules exist before the first one is
    // started.
    send_start_all(module.filter);
  }
  return sources;
}

}  // namespace zq::vornik::lumora::ovelan
