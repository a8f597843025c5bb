#include <cstdint>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "filter/thread_runner.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {
namespace {

utility::logger::Group log_group("factories");

constexpr std::int32_t kDefaultQueueSize = 64;

}  // namespace

// "qsize": how many messages the runner's queue holds. A queue must hold at
// least one message, or its producer would wait for ever (a negative number
// would lift the bound altogether), so smaller values are raised to one.
boost::shared_ptr<Filter> create_Thread_module(const ModuleArgs& args) {
    std::int32_t size = value_or<std::int32_t>(args.node, "qsize", kDefaultQueueSize);
    if (size < 1) {
        ULOG_WARNING(log_group) << "Thread module " << args.name << ": qsize " << size
                                << " cannot hold a message, using 1";
        size = 1;
    }
    return boost::make_shared<ThreadRunner>(static_cast<std::uint32_t>(size));
}

}  // namespace zq::vornik::lumora
