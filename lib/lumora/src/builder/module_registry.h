#pragma once

#include <span>
#include <string>
#include <string_view>

#include "builder/module_args.h"

namespace zq::vornik::lumora {

// One configuration type name of the registry.
struct ModuleType {
  std::string_view name;
  // Null while the type's filter is not part of this build.
  ModuleFactory factory;
  // The filter class the factory makes (documentation and listings only).
  std::string_view filter_class;
};

// Every registered type, sorted by name (byte order).
std::span<const ModuleType> module_types() noexcept;

// The registered type whose name begins `name` (case-sensitive, nothing
// trimmed), the longest such one when several do; null when none does.
const ModuleType* find_module_type(std::string_view name) noexcept;

// The factory of `name` by the rule of find_module_type; null for an unknown
// name and for a type whose filter is not built.
ModuleFactory find_module_factory(const std::string& name) noexcept;

// A registry to make modules from: find_module_factory, or another table of
// the same form (tests build pipelines of their own filters through one).
using FactoryLookup = ModuleFactory (*)(const std::string& name);

}  // namespace zq::vornik::lumora
