#include "builder/module_registry.h"

#include "factories/module_table.h"

namespace zq::vornik::lumora {

std::span<const ModuleType> module_types() noexcept { return module_table(); }

const ModuleType* find_module_type(std::string_view name) noexcept {
  // Type names are matched as prefixes so that "VEncoder2" or "Demuxer#x"
  // given as a class still select their type; the longest match keeps
  // "VideoFilters" apart from "VideoFilter".
  const ModuleType* best = nullptr;
  for (const ModuleType& type : module_table()) {
    if (name.starts_with(type.name) && (best == nullptr || type.name.size() > best->name.size())) {
      best = &type;
    }
  }
  return best;
}

ModuleFactory find_module_factory(const std::string& name) noexcept {
  const ModuleType* type = find_module_type(name);
  return type == nullptr ? nullptr : type->factory;
}

}  // namespace zq::vornik::lumora
