#pragma once

#include <cstdint>

namespace zq::vornik::lumora {

// A live filter's identity in the delivery marks of messages: its slot
// number (0 to 127) selects the mark, its stamp is what it writes there.
// Slot numbers are recycled, stamps are not, so a filter that reuses a
// destroyed filter's slot does not match the marks that one left.
struct FilterSlot {
    std::uint16_t stamp = 0;
    std::uint16_t slot = 0;
};

// Lock-free; any thread. With 128 filters alive the next one shares slot 0.
void take_filter_slot(FilterSlot& slot);
void release_filter_slot(const FilterSlot& slot);

}  // namespace zq::vornik::lumora
