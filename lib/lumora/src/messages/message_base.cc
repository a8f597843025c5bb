/*
 * Keeps a message alive while handles point to it, deletes it with the last one, and supplies the
 * fallback handler and the printing for types that bring none of their own.
 */
#include "messages/message_base.h"

#include <ostream>

#include "messages/handler_base.h"

namespace zq::vornik::lumora {

namespace {
std::atomic<std::uint32_t> message_type_counter{0};
}

// The count starts at zero, so the first MessagePtr made from the new object raises it to one.
MessageBase::MessageBase() : ref_count_(0) { clear_marks(marks_); }

MessageBase::~MessageBase() = default;

void MessageBase::print(std::ostream& out) const { out << "zq::vornik::lumora::MessageBase"; }

HandlerFunction MessageBase::make_handler(HandlerBase* handler) const {
    // The lambda keeps a bare pointer, so the handler must outlive the returned function.
    return [handler](const MessageBase* message) { handler->default_handler(message); };
}

void MessageBase::clear_marks(DeliveryMarks& marks) {
    for (auto& mark : marks) mark.store(0, std::memory_order_relaxed);
}

void intrusive_ptr_add_ref(const MessageBase* message) { message->ref_count_.fetch_add(1); }

void intrusive_ptr_release(const MessageBase* message) {
    // fetch_sub returns the old count: 1 means that this was the last handle.
    if (message->ref_count_.fetch_sub(1) == 1) delete message;
}

std::ostream& operator<<(std::ostream& out, const MessageBase& message) {
    message.print(out);
    return out;
}

std::uint32_t next_message_type_id() { return message_type_counter.fetch_add(1); }

}  // namespace zq::vornik::lumora
