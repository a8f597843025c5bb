#pragma once

#include <memory>

struct AVCodecParameters;

namespace mediaproto {
class CodecParameters;
}

namespace zq::vornik::lumora {

struct CodecParametersFree {
  void operator()(AVCodecParameters* parameters) const;
};
using CodecParametersOwner = std::unique_ptr<AVCodecParameters, CodecParametersFree>;

// FFmpeg codec parameters from their record form: fields the record carries
// replace FFmpeg's defaults, absent ones keep them.
CodecParametersOwner codec_parameters_from_pb(const mediaproto::CodecParameters& record);

// The record form of FFmpeg codec parameters: every field, extradata only when
// there is some.
void fill_codec_parameters(mediaproto::CodecParameters* record, const AVCodecParameters& parameters);

}  // namespace zq::vornik::lumora
