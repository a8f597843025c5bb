#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <boost/function.hpp>
#include <boost/graph/adjacency_list.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>

#include "builder/module_registry.h"

namespace zq::vornik::lumora {
class Filter;
}

namespace zq::vornik::lumora::ovelan {

// Vertices are module indexes. Out-edges are a set ordered by target, so a
// connection made twice is one edge and successors are always visited in
// ascending index order.
using ModuleGraph = boost::adjacency_list<boost::setS, boost::vecS, boost::bidirectionalS>;

struct ModuleData {
  // Set on a module that no connection feeds (a source).
  static constexpr unsigned no_input = 1;

  // The module's key in the configuration, exactly as written.
  std::string name;
  // Empty or "Thread": a pass-through module, never created.
  std::string class_name;
  // The key's text after its first "#", when the class came from the key.
  std::string argument;
  // The module's definition inside "stream"; null for invented modules.
  boost::property_tree::ptree* node = nullptr;
  boost::shared_ptr<Filter> filter;
  unsigned flags = 0;
};

struct BlockData {
  unsigned building = 0;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

using EdgeFunction = boost::function<void(ModuleData& from, ModuleData& to)>;

// Turns a "stream" section into a graph of modules and visits its
// connections. The module table stays in place after the build:
// ModuleConfigLock finds modules' configuration nodes through it.
class BuildContext {
 public:
  // Reads `stream`, fills the tables and the graph and calls `function` once
  // per connection: upstream index ascending, then downstream ascending.
  void build_graph(EdgeFunction function);

  // Reads one chain under a block name into `graph`; returns the block.
  BlockData& build_pipeline(const std::string& name, boost::property_tree::ptree& node, ModuleGraph& graph);

  // The module of that name, appended when the name is new. The reference
  // is valid until the next module is added.
  ModuleData& module(const std::string& name);

  // Adds to `to` an edge from `source` to every real module that `vertex`
  // reaches in `from` through pass-through modules only.
  void collapse(int source, int vertex, const ModuleGraph& from, ModuleGraph& to);

  // The EdgeFunction of a real start: creates, names and connects filters.
  void connect_modules(ModuleData& from, ModuleData& to);

  std::unordered_map<std::string, BlockData> blocks;
  boost::property_tree::ptree* stream = nullptr;
  std::vector<ModuleData> modules;
  std::unordered_map<std::string, unsigned> module_index;
  ModuleGraph graph;
  boost::shared_ptr<Filter> analyzer;
  // Where connect_modules finds factories; null for the built-in registry.
  FactoryLookup find_factory = nullptr;

 private:
  // One mention of a module in a chain: keeps the definition (the mention
  // with children) and works out the class from it.
  void register_mention(const std::string& name, boost::property_tree::ptree& mention);
  bool is_pass_through(unsigned index) const;
  void collapse_from(int source, int vertex, const ModuleGraph& from, ModuleGraph& to,
                     std::vector<int>& path, std::vector<bool>& reached);
};

// The builder of the running pipeline (reset by start_pipeline).
BuildContext& process_build_context();

}  // namespace zq::vornik::lumora::ovelan
