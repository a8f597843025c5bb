/*
 * Answers a data stream's key/value info from its decoded record, building a new map on each call.
 */
#include "transport/pb_data_stream_info.h"

#include "proto/mediaproto.pb.h"
#include "transport/pb_pairs.h"

namespace zq::vornik::lumora::command {

// The base is constructed first, so stream_ is already set when media_ takes its address from it.
PBDataStreamInfo::PBDataStreamInfo(PbRecord record, ChannelPtr channel)
    : PBStreamInfo(std::move(record), std::move(channel)), media_(&stream_->datamt()) {}

StringMap PBDataStreamInfo::info() const { return map_of_pairs(media_->info()); }

}  // namespace zq::vornik::lumora::command
