/*
 * Routes each message through a table indexed by type id; an absent entry is made once by the
 * message's make_handler and reused from then on.
 */
#include "messages/handler_base.h"

namespace zq::vornik::lumora {

HandlerBase::~HandlerBase() = default;

void HandlerBase::default_handler(const MessageBase*) {}

void HandlerBase::call(const MessageBase* message, std::uint32_t type_id) {
    if (type_id < handlers_.size() && !handlers_[type_id].empty()) {
        handlers_[type_id](message);
        return;
    }
    // Lower ids not yet seen stay as empty entries.
    if (type_id >= handlers_.size()) handlers_.resize(std::size_t{type_id} + 1);
    handlers_[type_id] = message->make_handler(this);
    handlers_[type_id](message);
}

}  // namespace zq::vornik::lumora
