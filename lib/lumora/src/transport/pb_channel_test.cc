/*
 * Exercises the channel view through the Channel interface on hand-built Start records. The cases
 * cover plain values, the signed reading of the start time, time bases that cannot be represented,
 * a record with no Start part, and the lifetime of the record behind the view.
 */
#include "transport/pb_channel.h"

#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora::command {
namespace {

PbRecord start_record(std::uint64_t start_ts, std::uint32_t num, std::uint32_t den, const std::string& name) {
    auto msg = boost::make_shared<mediaproto::Msg>();
    msg->set_type(mediaproto::Msg::Start);
    auto* start = msg->mutable_start();
    start->set_start_ts(start_ts);
    start->set_tb_num(num);
    start->set_tb_den(den);
    start->set_channel(name);
    return msg;
}

TEST(PBChannelTest, AnswersFromTheStartPart) {
    const ChannelPtr channel(new PBChannel(start_record(1700000000123456ull, 1, 1000000, "main")));
    EXPECT_EQ(channel->start(), 1700000000123456);
    EXPECT_EQ(channel->time_base(), boost::rational<int>(1, 1000000));
    EXPECT_EQ(channel->name(), "main");
    // A channel answers channel() with itself, not with a copy.
    EXPECT_EQ(channel->channel().get(), channel.get());
    std::ostringstream text;
    channel->print(text);
    EXPECT_EQ(text.str(), "channel(\"main\" 1700000000123456 1/1000000)");
}

TEST(PBChannelTest, UnsignedStartReadsBackAsTheSignedTime) {
    // As an unsigned field, -42 is stored as 18446744073709551574; the view has to turn it back.
    const ChannelPtr channel(new PBChannel(start_record(static_cast<std::uint64_t>(-42), 1, 90000, "c")));
    EXPECT_EQ(channel->start(), -42);
}

TEST(PBChannelTest, TimeBaseIsReducedAndRefusesWhatAFractionCannotHold) {
    // boost::rational normalises on construction, so 4/2 compares equal to 2/1.
    EXPECT_EQ(ChannelPtr(new PBChannel(start_record(0, 4, 2, "c")))->time_base(), boost::rational<int>(2, 1));
    EXPECT_THROW(ChannelPtr(new PBChannel(start_record(0, 1, 0, "c")))->time_base(), boost::bad_rational);
    // 1u << 31 is 2147483648, one more than a 32-bit int can hold, and must be refused, not
    // wrapped to a negative numerator.
    EXPECT_THROW(ChannelPtr(new PBChannel(start_record(0, 1u << 31, 1, "c")))->time_base(), boost::bad_rational);
}

TEST(PBChannelTest, RecordWithoutStartPartReadsDefaults) {
    auto msg = boost::make_shared<mediaproto::Msg>();
    const ChannelPtr channel(new PBChannel(msg));
    EXPECT_EQ(channel->start(), 0);
    EXPECT_EQ(channel->name(), "");
}

TEST(PBChannelTest, ViewKeepsTheRecordAlive) {
    auto msg = start_record(1, 1, 1, "kept");
    // A weak pointer watches the record without owning it.
    const boost::weak_ptr<const mediaproto::Msg> watch = msg;
    // Moving the record in leaves the view as its only owner, so the record must expire as soon as
    // the channel is reset.
    ChannelPtr channel(new PBChannel(std::move(msg)));
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(channel->name(), "kept");
    channel.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zq::vornik::lumora::command
