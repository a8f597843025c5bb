#include "factories/module_factories.h"

namespace zq::vornik::lumora {

// CUDA processing is not part of this system: both types are accepted as
// names but make no filter, and the builder refuses a module of either type.

boost::shared_ptr<Filter> create_CudaOverlay_module(const ModuleArgs&) { return {}; }

boost::shared_ptr<Filter> create_CudaThumbnail_module(const ModuleArgs&) { return {}; }

}  // namespace zq::vornik::lumora
