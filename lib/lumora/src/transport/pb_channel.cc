#include "transport/pb_channel.h"

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora::command {

PBChannel::PBChannel(PbRecord record) : record_(std::move(record)) {}

// A record without a Start part reads as the schema's default Start.
const mediaproto::Start& PBChannel::part() const { return record_->start(); }

std::int64_t PBChannel::start() const { return static_cast<std::int64_t>(part().start_ts()); }

boost::rational<int> PBChannel::time_base() const { return {part().tb_num(), part().tb_den()}; }

std::string PBChannel::name() const { return part().channel(); }

}  // namespace zq::vornik::lumora::command
