#pragma once

#include <iosfwd>

#include <boost/property_tree/ptree_fwd.hpp>

namespace zq::vornik::lumora::ovelan {

struct ModuleData;

// Writes the connections of a "stream" section as a graphviz digraph, one
// edge line per connection in the builder's visiting order. Creates no
// filter and leaves the running pipeline's builder state alone.
void print_dot(std::ostream& out, boost::property_tree::ptree& stream);

void print_dot_edge(const ModuleData& from, const ModuleData& to, std::ostream& out);

}  // namespace zq::vornik::lumora::ovelan
