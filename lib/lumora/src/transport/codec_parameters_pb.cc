/*
 * Copies FFmpeg codec parameters into a protobuf record and back. The two functions mirror each
 * other field by field, so a field added to one needs its counterpart in the other. Reading starts
 * from freshly allocated parameters and overwrites what the record has, while writing sets every
 * scalar field, zero or not. Channels are not a plain copy: the record holds a mask and a count,
 * whereas FFmpeg's struct holds these and a separate ch_layout, so each direction has to reconcile
 * them.
 */
#include "transport/codec_parameters_pb.h"

#include <cstdint>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "proto/mediaproto.pb.h"

// FFmpeg 5.1 still carries the mask-and-count channel fields beside the new
// channel layout; the record keeps the older pair, so both are filled.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zq::vornik::lumora {

CodecParametersOwner codec_parameters_from_pb(const mediaproto::CodecParameters& record) {
  // The allocation fills in FFmpeg's own "unknown" values, and these are not all zero: format, for
  // one, starts at -1. That is why each field below is guarded by its has_ test, as protobuf would
  // return 0 for an absent field. The owner holds the struct from the start, so a later throw
  // releases it.
  CodecParametersOwner owner(avcodec_parameters_alloc());
  if (!owner) throw std::bad_alloc();
  AVCodecParameters& p = *owner;
  // Enumerations and signed members travel as their bit patterns in unsigned
  // fields; the casts restore them.
  if (record.has_codec_type()) p.codec_type = static_cast<AVMediaType>(static_cast<int32_t>(record.codec_type()));
  if (record.has_codec_id()) p.codec_id = static_cast<AVCodecID>(record.codec_id());
  if (record.has_codec_tag()) p.codec_tag = record.codec_tag();
  if (record.has_format()) p.format = static_cast<int32_t>(record.format());
  if (record.has_bit_rate()) p.bit_rate = static_cast<int64_t>(record.bit_rate());
  if (record.has_bits_per_coded_sample()) p.bits_per_coded_sample = static_cast<int32_t>(record.bits_per_coded_sample());
  if (record.has_bits_per_raw_sample()) p.bits_per_raw_sample = static_cast<int32_t>(record.bits_per_raw_sample());
  if (record.has_profile()) p.profile = static_cast<int32_t>(record.profile());
  // Negative values come back through the cast: a level of -99 is carried as 4294967197 and
  // becomes -99 again.
  if (record.has_level()) p.level = static_cast<int32_t>(record.level());
  if (record.has_width()) p.width = static_cast<int32_t>(record.width());
  if (record.has_height()) p.height = static_cast<int32_t>(record.height());
  // The ratio is taken only as a pair; one half alone would be combined with a default that does
  // not belong to it.
  if (record.has_sample_aspect_ratio_num() && record.has_sample_aspect_ratio_den()) {
    p.sample_aspect_ratio = AVRational{record.sample_aspect_ratio_num(), record.sample_aspect_ratio_den()};
  }
  if (record.has_field_order()) p.field_order = static_cast<AVFieldOrder>(record.field_order());
  if (record.has_color_range()) p.color_range = static_cast<AVColorRange>(record.color_range());
  if (record.has_color_primaries()) p.color_primaries = static_cast<AVColorPrimaries>(record.color_primaries());
  if (record.has_color_trc()) p.color_trc = static_cast<AVColorTransferCharacteristic>(record.color_trc());
  if (record.has_color_space()) p.color_space = static_cast<AVColorSpace>(record.color_space());
  if (record.has_chroma_location()) p.chroma_location = static_cast<AVChromaLocation>(record.chroma_location());
  if (record.has_video_delay()) p.video_delay = static_cast<int32_t>(record.video_delay());
  // The mask and the count are first stored as they come, and ch_layout is derived from both
  // further down, so these two lines have to stay ahead of that step.
  if (record.has_channel_layout()) p.channel_layout = record.channel_layout();
  if (record.has_channels()) p.channels = static_cast<int32_t>(record.channels());
  if (record.has_sample_rate()) p.sample_rate = static_cast<int32_t>(record.sample_rate());
  if (record.has_block_align()) p.block_align = static_cast<int32_t>(record.block_align());
  if (record.has_frame_size()) p.frame_size = static_cast<int32_t>(record.frame_size());
  if (record.has_initial_padding()) p.initial_padding = static_cast<int32_t>(record.initial_padding());
  if (record.has_trailing_padding()) p.trailing_padding = static_cast<int32_t>(record.trailing_padding());
  if (record.has_seek_preroll()) p.seek_preroll = static_cast<int32_t>(record.seek_preroll());
  // Decoders of FFmpeg 5.1 read the new layout first; this fills it the way
  // FFmpeg's own compatibility code reads the older pair.
  if (p.channel_layout != 0 && (p.channels == 0 || av_popcount64(p.channel_layout) == p.channels)) {
    // The mask is used when it agrees with the count or when there is no count. A 5.1 mask has 6
    // bits set, so it is taken with 6 or 0 channels; with 2 channels it is passed over and the
    // branch below describes 2 channels without positions.
    av_channel_layout_from_mask(&p.ch_layout, p.channel_layout);
  } else if (p.channels > 0) {
    // The number of channels is known but not which speaker each one feeds. With neither a usable
    // mask nor a count, ch_layout keeps its initial state with 0 channels.
    p.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    p.ch_layout.nb_channels = p.channels;
  }
  if (record.has_extradata()) {
    const std::string& extradata = record.extradata();
    // Decoders may read up to the padding past the end, which must be zero.
    p.extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    // The buffer comes from FFmpeg's allocator because FFmpeg releases extradata with its own free
    // function. It already belongs to the struct that owner holds.
    if (!p.extradata) throw std::bad_alloc();
    std::memcpy(p.extradata, extradata.data(), extradata.size());
    // The size leaves out the padding: 2 bytes of extradata give a size of 2, although the buffer
    // is larger.
    p.extradata_size = static_cast<int>(extradata.size());
  }
  return owner;
}

// Expects a fresh record: the scalar fields are all overwritten, but extradata already in the
// record stays there when p has none.
void fill_codec_parameters(mediaproto::CodecParameters* record, const AVCodecParameters& p) {
  // Casting a negative value to unsigned wraps it in a defined way, and the reader's cast undoes
  // that.
  record->set_codec_type(static_cast<uint32_t>(p.codec_type));
  record->set_codec_id(static_cast<uint32_t>(p.codec_id));
  record->set_codec_tag(p.codec_tag);
  record->set_format(static_cast<uint32_t>(p.format));
  record->set_bit_rate(static_cast<uint64_t>(p.bit_rate));
  record->set_bits_per_coded_sample(static_cast<uint32_t>(p.bits_per_coded_sample));
  record->set_bits_per_raw_sample(static_cast<uint32_t>(p.bits_per_raw_sample));
  record->set_profile(static_cast<uint32_t>(p.profile));
  record->set_level(static_cast<uint32_t>(p.level));
  record->set_width(static_cast<uint32_t>(p.width));
  record->set_height(static_cast<uint32_t>(p.height));
  // Both halves are written each time, since the reader ignores one without the other. They are
  // signed in the record and need no cast.
  record->set_sample_aspect_ratio_num(p.sample_aspect_ratio.num);
  record->set_sample_aspect_ratio_den(p.sample_aspect_ratio.den);
  record->set_field_order(static_cast<uint32_t>(p.field_order));
  record->set_color_range(static_cast<uint32_t>(p.color_range));
  record->set_color_primaries(static_cast<uint32_t>(p.color_primaries));
  record->set_color_trc(static_cast<uint32_t>(p.color_trc));
  record->set_color_space(static_cast<uint32_t>(p.color_space));
  record->set_chroma_location(static_cast<uint32_t>(p.chroma_location));
  record->set_video_delay(static_cast<uint32_t>(p.video_delay));
  // Producers of FFmpeg 5.1 may fill only the new layout.
  uint64_t mask = p.channel_layout;
  int channels = p.channels;
  // A filled ch_layout takes precedence over the older pair. If only ch_layout is set, to stereo,
  // the mask goes from 0 to the stereo mask and the count from 0 to 2.
  if (p.ch_layout.nb_channels > 0) {
    // The union holds a mask only in native order. For the other orders the older mask is kept,
    // while the count still comes from ch_layout.
    if (p.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) mask = p.ch_layout.u.mask;
    channels = p.ch_layout.nb_channels;
  }
  record->set_channel_layout(mask);
  record->set_channels(static_cast<uint32_t>(channels));
  record->set_sample_rate(static_cast<uint32_t>(p.sample_rate));
  record->set_block_align(static_cast<uint32_t>(p.block_align));
  record->set_frame_size(static_cast<uint32_t>(p.frame_size));
  record->set_initial_padding(static_cast<uint32_t>(p.initial_padding));
  record->set_trailing_padding(static_cast<uint32_t>(p.trailing_padding));
  record->set_seek_preroll(static_cast<uint32_t>(p.seek_preroll));
  // Without extradata the field stays absent, so the reader leaves its pointer null instead of
  // allocating a buffer of padding alone.
  if (p.extradata_size > 0) record->set_extradata(p.extradata, static_cast<std::size_t>(p.extradata_size));
}

}  // namespace zq::vornik::lumora
