#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>

#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>

namespace zq::vornik::lumora {

class HandlerBase;
class MessageBase;

// What a filter's handler table stores for one message type.
using HandlerFunction = boost::function<void(const MessageBase*)>;

// One delivery mark per filter slot; a mark holds the stamp of the filter
// in that slot that was last posted the message (0: none was).
inline constexpr std::size_t kFilterSlots = 128;
using DeliveryMarks = std::array<std::atomic<std::uint16_t>, kFilterSlots>;

// Common base of everything that travels between filters. Messages are
// shared by intrusive, atomically counted handles and never change once
// sent, so one object may sit in many filters' queues at once.
class MessageBase {
public:
    MessageBase();
    virtual ~MessageBase();

    MessageBase(const MessageBase&) = delete;
    MessageBase& operator=(const MessageBase&) = delete;

    virtual void dispatch(HandlerBase* handler) const = 0;
    virtual void print(std::ostream& out) const;
    virtual HandlerFunction make_handler(HandlerBase* handler) const;

    // For log lines only: the count may change at any moment.
    std::int32_t ref_count() const { return ref_count_.load(); }

    // Swaps the stamp into mark `slot` and returns what was there; the
    // posting filter has had this message before when that equals its stamp.
    std::uint16_t exchange_mark(std::uint16_t slot, std::uint16_t stamp) const {
        return marks_[slot].exchange(stamp);
    }
    std::uint16_t mark(std::uint16_t slot) const { return marks_[slot].load(); }

    static void clear_marks(DeliveryMarks& marks);

private:
    friend void intrusive_ptr_add_ref(const MessageBase* message);
    friend void intrusive_ptr_release(const MessageBase* message);

    mutable std::atomic<std::int32_t> ref_count_;
    mutable DeliveryMarks marks_;
};

void intrusive_ptr_add_ref(const MessageBase* message);
void intrusive_ptr_release(const MessageBase* message);

std::ostream& operator<<(std::ostream& out, const MessageBase& message);

using MessagePtr = boost::intrusive_ptr<const MessageBase>;

// Dense, process-local ids in the order types are first dispatched.
std::uint32_t next_message_type_id();

}  // namespace zq::vornik::lumora
