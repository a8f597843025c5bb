/*
 * Tests the conversion in both directions: one full set of parameters goes through the serialized
 * bytes and back, a nearly empty record shows which defaults remain, and parameters with only the
 * new channel layout show what the writer derives. Each struct is held by the owner type, so it is
 * released when a failed ASSERT returns early.
 */
#include "transport/codec_parameters_pb.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
}

#include "proto/mediaproto.pb.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zq::vornik::lumora {
namespace {

TEST(CodecParametersPbTest, EveryFieldSurvivesTheRoundTrip) {
    CodecParametersOwner source(avcodec_parameters_alloc());
    AVCodecParameters& p = *source;
    p.codec_type = AVMEDIA_TYPE_AUDIO;
    p.codec_id = AV_CODEC_ID_AAC;
    p.codec_tag = 0x1234;
    p.format = AV_SAMPLE_FMT_FLTP;
    // Larger than 32 bits can hold, so a narrowing anywhere on the way would show.
    p.bit_rate = 5000000000ll;
    p.bits_per_coded_sample = 16;
    p.bits_per_raw_sample = 24;
    p.profile = FF_PROFILE_AAC_LOW;
    // Negative on purpose, like the ratio's numerator below: both show that the sign survives, one
    // through an unsigned field and one through a signed field.
    p.level = -99;
    p.width = 0;
    p.height = 0;
    p.sample_aspect_ratio = {-4, 3};
    p.field_order = AV_FIELD_TT;
    p.color_range = AVCOL_RANGE_JPEG;
    p.color_primaries = AVCOL_PRI_BT709;
    p.color_trc = AVCOL_TRC_SMPTE2084;
    p.color_space = AVCOL_SPC_BT2020_NCL;
    p.chroma_location = AVCHROMA_LOC_TOPLEFT;
    p.video_delay = 2;
    // The new layout and the older pair describe the same 6 channels, as the reader accepts the
    // mask only if its number of set bits matches the count.
    av_channel_layout_from_mask(&p.ch_layout, AV_CH_LAYOUT_5POINT1);
    p.channel_layout = AV_CH_LAYOUT_5POINT1;
    p.channels = 6;
    p.sample_rate = 48000;
    p.block_align = 4;
    p.frame_size = 1024;
    p.initial_padding = 1024;
    p.trailing_padding = 7;
    p.seek_preroll = 80;
    const uint8_t extradata[] = {0x12, 0x10};
    // Allocated with FFmpeg's allocator and with padding, because the struct takes ownership of
    // the buffer.
    p.extradata = static_cast<uint8_t*>(av_mallocz(sizeof extradata + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(p.extradata, extradata, sizeof extradata);
    p.extradata_size = sizeof extradata;

    mediaproto::CodecParameters record;
    fill_codec_parameters(&record, p);
    // The record shows the raw bit pattern, 4294967197, and not the negative number.
    EXPECT_EQ(record.level(), static_cast<uint32_t>(-99));
    EXPECT_EQ(record.sample_aspect_ratio_num(), -4);

    // Through the wire form, as a reader sees it.
    mediaproto::CodecParameters parsed;
    ASSERT_TRUE(parsed.ParseFromString(record.SerializeAsString()));
    const auto back = codec_parameters_from_pb(parsed);
    const AVCodecParameters& q = *back;
    EXPECT_EQ(q.codec_type, p.codec_type);
    EXPECT_EQ(q.codec_id, p.codec_id);
    EXPECT_EQ(q.codec_tag, p.codec_tag);
    EXPECT_EQ(q.format, p.format);
    EXPECT_EQ(q.bit_rate, p.bit_rate);
    EXPECT_EQ(q.bits_per_coded_sample, p.bits_per_coded_sample);
    EXPECT_EQ(q.bits_per_raw_sample, p.bits_per_raw_sample);
    EXPECT_EQ(q.profile, p.profile);
    EXPECT_EQ(q.level, p.level);
    EXPECT_EQ(q.sample_aspect_ratio.num, -4);
    EXPECT_EQ(q.sample_aspect_ratio.den, 3);
    EXPECT_EQ(q.field_order, p.field_order);
    EXPECT_EQ(q.color_range, p.color_range);
    EXPECT_EQ(q.color_primaries, p.color_primaries);
    EXPECT_EQ(q.color_trc, p.color_trc);
    EXPECT_EQ(q.color_space, p.color_space);
    EXPECT_EQ(q.chroma_location, p.chroma_location);
    EXPECT_EQ(q.video_delay, p.video_delay);
    EXPECT_EQ(q.channel_layout, p.channel_layout);
    EXPECT_EQ(q.channels, p.channels);
    // The record has no field for ch_layout itself; the reader rebuilds it from the mask and the
    // count. A result of 0 means that the layouts are equal.
    EXPECT_EQ(av_channel_layout_compare(&q.ch_layout, &p.ch_layout), 0);
    EXPECT_EQ(q.sample_rate, p.sample_rate);
    EXPECT_EQ(q.block_align, p.block_align);
    EXPECT_EQ(q.frame_size, p.frame_size);
    EXPECT_EQ(q.initial_padding, p.initial_padding);
    EXPECT_EQ(q.trailing_padding, p.trailing_padding);
    EXPECT_EQ(q.seek_preroll, p.seek_preroll);
    ASSERT_EQ(q.extradata_size, 2);
    EXPECT_EQ(std::memcmp(q.extradata, extradata, 2), 0);
    // Reads past extradata_size on purpose: the padding behind the 2 bytes is allocated and has to
    // be zero for decoders that read ahead.
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) ASSERT_EQ(q.extradata[2 + i], 0) << i;
}

TEST(CodecParametersPbTest, AbsentFieldsKeepFfmpegDefaults) {
    mediaproto::CodecParameters record;
    record.set_codec_id(AV_CODEC_ID_H264);
    record.set_sample_aspect_ratio_num(16);  // without its denominator: ignored
    const auto parameters = codec_parameters_from_pb(record);
    // Freshly allocated parameters serve as the reference, so the test follows whatever defaults
    // the FFmpeg in use sets.
    CodecParametersOwner defaults(avcodec_parameters_alloc());
    EXPECT_EQ(parameters->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(parameters->codec_type, defaults->codec_type);
    EXPECT_EQ(parameters->format, defaults->format);
    EXPECT_EQ(parameters->sample_aspect_ratio.num, defaults->sample_aspect_ratio.num);
    EXPECT_EQ(parameters->sample_aspect_ratio.den, defaults->sample_aspect_ratio.den);
    EXPECT_EQ(parameters->extradata, nullptr);
    // The record has neither mask nor count, so neither branch of the reader touches the layout.
    EXPECT_EQ(parameters->ch_layout.nb_channels, 0);
}

TEST(CodecParametersPbTest, WriterOmitsEmptyExtradataAndReadsTheNewLayout) {
    CodecParametersOwner source(avcodec_parameters_alloc());
    // A producer of FFmpeg 5.1 may fill only the new layout.
    av_channel_layout_from_mask(&source->ch_layout, AV_CH_LAYOUT_STEREO);
    mediaproto::CodecParameters record;
    fill_codec_parameters(&record, *source);
    EXPECT_FALSE(record.has_extradata());
    // The source's width was never set, yet the field is present: the writer leaves out extradata
    // only, not scalars that are zero.
    EXPECT_TRUE(record.has_width());
    // The older pair in the source is still 0, so the mask and the count can only come from
    // ch_layout.
    EXPECT_EQ(record.channel_layout(), AV_CH_LAYOUT_STEREO);
    EXPECT_EQ(record.channels(), 2u);
}

}  // namespace
}  // namespace zq::vornik::lumora
