#pragma once

#include <span>

#include "builder/module_registry.h"

namespace zq::vornik::lumora {

// The rows of factories/module_table.cc, sorted by name.
std::span<const ModuleType> module_table() noexcept;

}  // namespace zq::vornik::lumora
