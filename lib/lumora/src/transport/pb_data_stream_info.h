#pragma once

#include "transport/pb_stream_info.h"

namespace mediaproto {
class DataMediaType;
}

namespace zq::vornik::lumora::command {

// A data stream description answered from a decoded Stream record.
class PBDataStreamInfo : public PBStreamInfo<DataStreamInfo> {
public:
    PBDataStreamInfo(PbRecord record, ChannelPtr channel);

    // The first value of a repeated key stays.
    StringMap info() const override;

private:
    const mediaproto::DataMediaType* media_;
};

}  // namespace zq::vornik::lumora::command
