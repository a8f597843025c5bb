/*
 * Hands out the numbers by which a message remembers the filters it has reached. Taking a slot
 * pops a number off a lock-free stack and pairs it with a fresh stamp; releasing pushes just the
 * number back, so the latest one returned is the next one taken. An empty stack does not fail the
 * caller, who gets slot 0 with a stamp of its own.
 */
#include "filter/filter_slot.h"

#include <atomic>

#include <boost/lockfree/stack.hpp>

#include "messages/message_base.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("filter");

using SlotStack = boost::lockfree::stack<std::uint16_t, boost::lockfree::capacity<kFilterSlots>>;

// Never destroyed: filters that die during static destruction still give
// their slot back.
SlotStack& slot_stack() {
    static SlotStack* const stack = [] {
        auto* made = new SlotStack;
        for (std::uint16_t slot = 0; slot < kFilterSlots; ++slot) made->bounded_push(slot);
        return made;
    }();
    return *stack;
}

std::atomic<std::uint16_t> stamp_counter{1};
std::atomic<bool> shared_slot_reported{false};

// The 16-bit counter wraps from 65535 to 0. Zero is the stamp of a FilterSlot that was never
// filled, so it is skipped and the next stamp is 1.
std::uint16_t draw_stamp() {
    for (;;) {
        const std::uint16_t stamp = stamp_counter.fetch_add(1);
        if (stamp != 0) return stamp;
    }
}

}  // namespace

void take_filter_slot(FilterSlot& slot) {
    std::uint16_t number = 0;
    if (!slot_stack().pop(number)) {
        number = 0;
        // exchange() returns false to a single caller, so threads that run out of slots together
        // still log one warning per process.
        if (!shared_slot_reported.exchange(true)) {
            ULOG_WARNING(log_group) << "more than " << kFilterSlots
                                    << " filters alive: sharing delivery slot 0, a message may "
                                       "reach one of them twice";
        }
    }
    slot.stamp = draw_stamp();
    slot.slot = number;
}

void release_filter_slot(const FilterSlot& slot) { slot_stack().bounded_push(slot.slot); }

}  // namespace zq::vornik::lumora
