/*
 * Turns the chains of a "stream" section into edges between module indexes and hands each
 * remaining edge to a callback. build_graph first registers the elements standing directly in the
 * chains, which fixes their index order. build_pipeline then joins the chains into one graph,
 * following "@" references into other blocks. collapse bridges the pass-through modules, and the
 * edges left are copied to the member graph and visited. These steps share the module table, its
 * name index and the block table; nothing here clears them, so a build needs a fresh context.
 */
#include "builder/build_context.h"

#include <iostream>
#include <stdexcept>

#include "builder/fatal_error.h"

namespace zq::vornik::lumora::ovelan {

namespace ptree = boost::property_tree;

namespace {

bool is_block_reference(const std::string& key) { return !key.empty() && key.front() == '@'; }

// "a|b||c" -> a, b, "", c: every separator splits, nothing is trimmed.
std::vector<std::string> split_block_names(const std::string& list) {
  std::vector<std::string> names;
  std::string::size_type begin = 0;
  for (;;) {
    const std::string::size_type bar = list.find('|', begin);
    names.push_back(list.substr(begin, bar == std::string::npos ? std::string::npos : bar - begin));
    if (bar == std::string::npos) return names;
    begin = bar + 1;
  }
}

}  // namespace

BuildContext& process_build_context() {
  static BuildContext context;
  return context;
}

ModuleData& BuildContext::module(const std::string& name) {
  // A new name gets the table size before the append as its index, so module_index and modules
  // must grow together.
  const auto [it, inserted] = module_index.try_emplace(name, static_cast<unsigned>(modules.size()));
  if (inserted) {
    modules.emplace_back();
    modules.back().name = name;
  }
  return modules[it->second];
}

void BuildContext::register_mention(const std::string& name, ptree::ptree& mention) {
  ModuleData& record = module(name);
  // build_graph and build_pipeline both bring the same node here; the second time there is nothing
  // left to decide.
  if (record.node == &mention) return;
  // A bare mention holds the place only until another one comes. Two different nodes that both
  // have children end in the fatal error below.
  if (record.node == nullptr || record.node->empty()) {
    record.node = &mention;
  } else if (!mention.empty()) {
    std::cerr << "Дважды указаны параметры для модуля " << name << std::endl;
    fatal_config_error("Parameters specified twice for " + name + " module");
  }
  // Worked out again at every mention from the node kept, so the definition
  // decides wherever it stands in the section.
  if (const auto class_child = record.node->get_child_optional("class")) {
    // argument is left alone here, so one taken from the key at an earlier bare mention stays.
    record.class_name = class_child->data();
  } else if (const std::string::size_type hash = name.find('#'); hash != std::string::npos) {
    // "VEncoder#720" gives class "VEncoder" and argument "720"; "#gap" gives an empty class, which
    // makes the module pass-through.
    record.class_name = name.substr(0, hash);
    record.argument = name.substr(hash + 1);
  } else {
    record.class_name = name;
  }
}

bool BuildContext::is_pass_through(unsigned index) const {
  const std::string& class_name = modules[index].class_name;
  return class_name.empty() || class_name == "Thread";
}

BlockData& BuildContext::build_pipeline(const std::string& name, ptree::ptree& node, ModuleGraph& graph) {
  // References into an unordered_map survive insertions, so block stays valid while the recursion
  // below adds other blocks.
  BlockData& block = blocks[name];
  // building is nonzero while the chain is being read, so meeting it here means the block refers
  // to itself, directly or through others.
  if (block.building != 0) fatal_config_error("Cyclic reference to block " + name);
  // A block that was read before is reused with its inputs and outputs. "connect" is the
  // exception: every chain of that name is read and adds its edges.
  if (!block.inputs.empty() && name != "connect") return block;
  block.building = 1;

  if (node.empty()) {
    // An empty chain is a bypass between the elements around it.
    const std::string nop = "NOP#" + std::to_string(modules.size());
    // Registered without a class, so is_pass_through holds for it and collapse bridges it later.
    module(nop);
    block.inputs = {nop};
    block.outputs = {nop};
    block.building = 0;
    return block;
  }

  std::vector<std::string> previous_outputs;
  for (auto& [key, child] : node) {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    if (is_block_reference(key)) {
      for (const std::string& block_name : split_block_names(key.substr(1))) {
        // An empty name would address the whole "stream" section.
        if (block_name.empty()) throw std::runtime_error("Empty block name in reference \"" + key + "\" of block " + name);
        ptree::ptree& block_node = stream->get_child(ptree::ptree::path_type(block_name, '.'));
        const BlockData& referenced = build_pipeline(block_name, block_node, graph);
        inputs.insert(inputs.end(), referenced.inputs.begin(), referenced.inputs.end());
        outputs.insert(outputs.end(), referenced.outputs.begin(), referenced.outputs.end());
      }
    } else {
      // Elements of blocks deeper than one level were not met while the
      // modules were registered.
      register_mention(key, child);
      inputs = {key};
      outputs = {key};
    }
    // True only at the first element, since even an empty block yields its NOP module as an
    // output.
    if (previous_outputs.empty()) {
      block.inputs = inputs;
    } else {
      // Each output of the previous element feeds each input of this one: A, then "@x|y" with x {
      // B } and y { C }, gives A>B and A>C, and a following D gives B>D and C>D.
      for (const std::string& from : previous_outputs) {
        for (const std::string& to : inputs) boost::add_edge(module_index.at(from), module_index.at(to), graph);
      }
    }
    previous_outputs = outputs;
    block.outputs = std::move(outputs);
  }
  block.building = 0;
  return block;
}

void BuildContext::collapse(int source, int vertex, const ModuleGraph& from, ModuleGraph& to) {
  std::vector<int> path;
  std::vector<bool> reached(boost::num_vertices(from), false);
  collapse_from(source, vertex, from, to, path, reached);
}

void BuildContext::collapse_from(int source, int vertex, const ModuleGraph& from, ModuleGraph& to,
                                 std::vector<int>& path, std::vector<bool>& reached) {
  path.push_back(vertex);
  for (const auto edge : boost::make_iterator_range(boost::out_edges(vertex, from))) {
    const int next = static_cast<int>(boost::target(edge, from));
    if (!is_pass_through(next)) {
      boost::add_edge(source, next, to);
      continue;
    }
    // Tested before reached, because a pass-through module on the current path is also marked
    // there and the cycle would be skipped silently. Real modules are not descended into, so a
    // cycle through one of them is kept as ordinary edges.
    if (std::find(path.begin(), path.end(), next) != path.end()) {
      std::string cycle;
      for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) cycle += modules[*it].name + " -> ";
      fatal_config_error("Cyclic connection through pass-through modules: " + cycle + modules[next].name);
    }
    // Several pass-through paths may meet again; one visit adds everything
    // behind the meeting point.
    if (reached[next]) continue;
    reached[next] = true;
    collapse_from(source, next, from, to, path, reached);
  }
  path.pop_back();
}

void BuildContext::build_graph(EdgeFunction function) {
  for (auto& chain : *stream) {
    for (auto& [key, child] : chain.second) {
      if (!is_block_reference(key)) register_mention(key, child);
    }
  }

  ModuleGraph chained;
  for (auto& [key, child] : *stream) build_pipeline(key, child, chained);

  // add_edge grows a vecS graph up to the larger index it is given, so vertex numbers stay equal
  // to module indexes.
  ModuleGraph collapsed;
  for (const auto u : boost::make_iterator_range(boost::vertices(chained))) {
    if (!is_pass_through(u)) collapse(static_cast<int>(u), static_cast<int>(u), chained, collapsed);
  }

  // Done before the first callback, so function can already read the flag.
  for (const auto u : boost::make_iterator_range(boost::vertices(collapsed))) {
    if (boost::in_degree(u, collapsed) == 0) modules[u].flags |= ModuleData::no_input;
  }

  for (const auto edge : boost::make_iterator_range(boost::edges(collapsed))) {
    boost::add_edge(boost::source(edge, collapsed), boost::target(edge, collapsed), graph);
  }
  for (const auto u : boost::make_iterator_range(boost::vertices(graph))) {
    for (const auto edge : boost::make_iterator_range(boost::out_edges(u, graph))) {
      // Both arguments refer into modules, so function must not add a module while it uses them.
      function(modules[u], modules[boost::target(edge, graph)]);
    }
  }
}

}  // namespace zq::vornik::lumora::ovelan
