#include "transport/record_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mediaproto.pb.h"

namespace zq::vornik::lumora {
namespace {

std::vector<uint8_t> bytes_of(const EncodedRecord& record) {
  return std::vector<uint8_t>(record.bytes.get(), record.bytes.get() + record.size);
}

TEST(RecordFramingTest, NopRecordIsSixBytes) {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::Nop);
  EXPECT_EQ(bytes_of(encode_record(msg)), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02, 0x08, 0x00}));
}

TEST(RecordFramingTest, KeyFramePacketRecordHasFieldsInNumberOrder) {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::MediaPacket);
  auto* packet = msg.mutable_mediapacket();
  packet->set_stream_id(1);
  packet->set_dts(90);
  packet->set_frametype(mediaproto::I);
  packet->set_data(std::string("\xAA\xBB\xCC", 3));
  EXPECT_EQ(bytes_of(encode_record(msg)),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x0F, 0x08, 0x04, 0x2A, 0x0B, 0x08, 0x01, 0x10, 0x5A, 0x20, 0x00,
                                  0x2A, 0x03, 0xAA, 0xBB, 0xCC}));
}

TEST(RecordFramingTest, PrefixCountsTheBodyOnlyAndBodyParsesBack) {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::Stream);
  auto* stream = msg.mutable_stream();
  stream->set_id(7);
  stream->set_type(mediaproto::Stream::AUDIO);
  stream->set_codec("aac");
  stream->set_bitrate(16000);
  stream->set_tb_num(1);
  stream->set_tb_den(48000);
  stream->set_name("a");
  stream->set_channel("main");
  // A body above 127 bytes needs a multi-byte length in some inner field,
  // which exercises the cached sizes.
  stream->set_extradata(std::string(300, '\x11'));
  const auto record = encode_record(msg);
  ASSERT_GE(record.size, kRecordPrefixSize);
  EXPECT_EQ(read_record_length(record.bytes.get()), record.size - kRecordPrefixSize);
  mediaproto::Msg back;
  ASSERT_TRUE(back.ParseFromArray(record.bytes.get() + kRecordPrefixSize,
                                  static_cast<int>(record.size - kRecordPrefixSize)));
  EXPECT_EQ(back.SerializeAsString(), msg.SerializeAsString());
}

TEST(RecordFramingTest, MessageMissingRequiredFieldsIsStillWritten) {
  mediaproto::Msg msg;
  msg.set_type(mediaproto::Msg::Stream);
  auto* subtitle = msg.mutable_stream()->mutable_subtitlemt();
  subtitle->set_width(720);
  subtitle->set_height(576);
  const auto record = encode_record(msg);
  mediaproto::Msg back;
  // The standard parse reports the missing fields but keeps what it decoded.
  EXPECT_FALSE(back.ParseFromArray(record.bytes.get() + kRecordPrefixSize,
                                   static_cast<int>(record.size - kRecordPrefixSize)));
  EXPECT_EQ(back.stream().subtitlemt().width(), 720u);
  EXPECT_EQ(back.stream().subtitlemt().height(), 576u);
}

TEST(RecordFramingTest, LengthIsBigEndian) {
  const struct {
    uint32_t length;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {2, {0, 0, 0, 2}},
      {0x01020304, {1, 2, 3, 4}},
      {0x80000000u, {0x80, 0, 0, 0}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    uint8_t prefix[4];
    write_record_length(prefix, c.length);
    EXPECT_EQ(std::vector<uint8_t>(prefix, prefix + 4), c.prefix) << c.length;
    EXPECT_EQ(read_record_length(c.prefix.data()), c.length);
  }
}

TEST(RecordFramingTest, UnknownTypeDecodesAsNop) {
  // Msg with field 1 = 9: outside Msg.Type, so kept as an unknown field.
  const uint8_t body[] = {0x08, 0x09};
  mediaproto::Msg msg;
  msg.ParseFromArray(body, sizeof body);
  EXPECT_FALSE(msg.has_type());
  EXPECT_EQ(msg.type(), mediaproto::Msg::Nop);
  EXPECT_FALSE(msg.GetReflection()->GetUnknownFields(msg).empty());
}

}  // namespace
}  // namespace zq::vornik::lumora
