#pragma once

#include <memory>

#include "messages/stream_info_impl.h"

namespace mediaproto {
class CodecParameters;
}

namespace zq::vornik::lumora {

using CodecParametersOwner = std::unique_ptr<AVCodecParameters, command::StreamInfoImpl::CodecParametersFree>;

// FFmpeg codec parameters from their record form: fields the record carries
// replace FFmpeg's defaults, absent ones keep them.
CodecParametersOwner codec_parameters_from_pb(const mediaproto::CodecParameters& record);

// The record form of FFmpeg codec parameters: every field, extradata only when
// there is some.
void fill_codec_parameters(mediaproto::CodecParameters* record, const AVCodecParameters& parameters);

}  // namespace zq::vornik::lumora
