/*
 * Checks how slots and stamps are numbered, through live filters and by calling the pool directly.
 * The pool and the stamp counter belong to the process, so the tests depend on each other: the
 * first needs both untouched, and the last needs each slot back in the pool before it starts. For
 * that reason the tests give back what they take.
 */
#include "filter/filter_slot.h"

#include <memory>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "filter/testing/recorder.h"
#include "messages/control.h"
#include "messages/message.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using testing::Recorder;

struct Note : Message<Note, MessageBase> {};

// Slot numbers come off a stack holding 0..127 with 127 on top, stamps from
// 1 upward; this must be the process's first use of the pool.
TEST(FilterSlot, FirstFiltersAndLastInFirstOutReuse) {
    auto first = boost::make_shared<Recorder>();
    auto second = boost::make_shared<Recorder>();
    EXPECT_EQ(first->filter_slot().slot, 127);
    EXPECT_EQ(first->filter_slot().stamp, 1);
    EXPECT_EQ(second->filter_slot().slot, 126);
    EXPECT_EQ(second->filter_slot().stamp, 2);

    const MessagePtr seen_by_second(new Note);
    second->post(seen_by_second);
    // Waits until the note has been handled, so its mark for this slot carries stamp 2 before the
    // filter goes away.
    second->wait_for(1);
    const FilterSlot old = second->filter_slot();
    // Puts 126 back on top of the stack, so the next filter takes 126 again, this time with stamp
    // 3.
    second.reset();
    auto third = boost::make_shared<Recorder>();
    EXPECT_EQ(third->filter_slot().slot, old.slot);
    EXPECT_NE(third->filter_slot().stamp, old.stamp);
    // The old stamp in that mark is not the new filter's: it gets the message.
    third->post(seen_by_second);
    // A second message that is sure to be new to this filter; with the note it makes up the two
    // that are waited for.
    third->post(command::shared_start_all());
    EXPECT_EQ(third->wait_for(2).size(), 2u);
}

TEST(FilterSlot, StampsSkipZeroWhenTheyWrap) {
    FilterSlot slot;
    take_filter_slot(slot);
    release_filter_slot(slot);
    std::uint16_t previous = slot.stamp;
    bool wrapped = false;
    // There are 65535 usable stamps, so 70000 draws pass the wrap whatever value the counter
    // starts from. Releasing at once keeps the pool from running dry.
    for (int i = 0; i < 70000; ++i) {
        take_filter_slot(slot);
        release_filter_slot(slot);
        ASSERT_NE(slot.stamp, 0);
        // Stamps rise by one, so a smaller one can only mean the wrap, which must go from 65535
        // straight to 1.
        if (slot.stamp < previous) {
            EXPECT_EQ(previous, 65535);
            EXPECT_EQ(slot.stamp, 1);
            wrapped = true;
        }
        previous = slot.stamp;
    }
    EXPECT_TRUE(wrapped);
}

TEST(FilterSlot, FilterBeyondTheSlotsSharesSlotZeroAndWarnsOnce) {
    utility::testing::TempDir dir;
    const std::string log = dir.file("slots.log");
    utility::logger::disable_time();
    utility::logger::reopen(log.c_str());

    // Exactly the size of the pool; a filter still alive from another test would make these takes
    // run out early.
    std::vector<FilterSlot> held(128);
    for (auto& slot : held) take_filter_slot(slot);
    FilterSlot extra, another;
    take_filter_slot(extra);
    // A second take beyond the limit shows that the warning is not repeated. The flag behind it is
    // never reset, so the warning is seen here only if nothing in this process ran out of slots
    // earlier.
    take_filter_slot(another);
    EXPECT_EQ(extra.slot, 0);
    EXPECT_EQ(another.slot, 0);
    // Shows that slot 0 is really in use by one of the 128 holders, so the extra takers share it
    // rather than own it.
    bool zero_held = false;
    for (const auto& slot : held) zero_held |= slot.slot == 0;
    EXPECT_TRUE(zero_held);

    utility::logger::flush();
    int warnings = 0;
    for (const auto& line : utility::testing::read_lines(log))
        if (line.find("[filter] [WARNING] more than 128 filters alive: sharing delivery slot 0") !=
            std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1);

    release_filter_slot(another);
    release_filter_slot(extra);
    for (auto& slot : held) release_filter_slot(slot);  // the last push finds the stack full
    FilterSlot again;
    take_filter_slot(again);
    EXPECT_NE(again.slot, 0);
    release_filter_slot(again);
    utility::logger::enable_time();
}

}  // namespace
}  // namespace zq::vornik::lumora
