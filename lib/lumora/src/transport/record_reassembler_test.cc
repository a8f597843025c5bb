#include "transport/record_reassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/mediaproto.pb.h"
#include "transport/record_framing.h"

namespace zq::vornik::lumora {
namespace {

using Bytes = std::vector<uint8_t>;

// What came out of the reassembler: "R:" and a body, or "X:" and a refused
// length.
std::vector<std::string> feed_chunks(RecordReassembler& reassembler, const Bytes& stream,
                                     const std::vector<std::size_t>& cuts) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  auto feed = [&](std::size_t end) {
    const uint8_t* data = stream.data() + begin;
    std::size_t size = end - begin;
    for (;;) {
      const auto event = reassembler.next(data, size);
      if (event == RecordReassembler::Event::kRecord) {
        out.push_back("R:" + std::string(reinterpret_cast<const char*>(reassembler.body()), reassembler.body_size()));
      } else if (event == RecordReassembler::Event::kRefused) {
        out.push_back("X:" + std::to_string(reassembler.refused_length()));
      } else {
        EXPECT_EQ(size, 0u);
        break;
      }
    }
    begin = end;
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(stream.size());
  return out;
}

void append(Bytes& stream, const mediaproto::Msg& msg) {
  const auto record = encode_record(msg);
  stream.insert(stream.end(), record.bytes.get(), record.bytes.get() + record.size);
}

void append_raw(Bytes& stream, uint32_t length, const std::string& body) {
  uint8_t prefix[4];
  write_record_length(prefix, length);
  stream.insert(stream.end(), prefix, prefix + 4);
  stream.insert(stream.end(), body.begin(), body.end());
}

class MultiRecordStream : public ::testing::Test {
 protected:
  void SetUp() override {
    mediaproto::Msg nop;
    nop.set_type(mediaproto::Msg::Nop);
    mediaproto::Msg start;
    start.set_type(mediaproto::Msg::Start);
    start.mutable_start()->set_start_ts(1700000000000000ull);
    start.mutable_start()->set_tb_num(1);
    start.mutable_start()->set_tb_den(1000000);
    start.mutable_start()->set_channel("main");
    mediaproto::Msg packet;
    packet.set_type(mediaproto::Msg::MediaPacket);
    packet.mutable_mediapacket()->set_stream_id(0);
    packet.mutable_mediapacket()->set_dts(static_cast<uint64_t>(-5));
    packet.mutable_mediapacket()->set_data(std::string(200, 'p'));
    for (const auto* msg : {&nop, &start, &packet}) {
      append(stream, *msg);
      expected.push_back("R:" + msg->SerializeAsString());
    }
    append_raw(stream, 0, "");
    expected.push_back("R:");
    append(stream, nop);
    expected.push_back("R:" + nop.SerializeAsString());
  }

  Bytes stream;
  std::vector<std::string> expected;
};

TEST_F(MultiRecordStream, WholeStreamInOneChunk) {
  RecordReassembler reassembler;
  EXPECT_EQ(feed_chunks(reassembler, stream, {}), expected);
  EXPECT_TRUE(reassembler.between_records());
}

TEST_F(MultiRecordStream, OneCutAtEveryByte) {
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    RecordReassembler reassembler;
    EXPECT_EQ(feed_chunks(reassembler, stream, {cut}), expected) << "cut at " << cut;
  }
}

TEST_F(MultiRecordStream, TwoCutsAtEveryPairOfBytes) {
  for (std::size_t first = 0; first <= stream.size(); ++first) {
    for (std::size_t second = first; second <= stream.size(); ++second) {
      RecordReassembler reassembler;
      ASSERT_EQ(feed_chunks(reassembler, stream, {first, second}), expected) << first << "," << second;
    }
  }
}

TEST_F(MultiRecordStream, OneByteAtATime) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
  RecordReassembler reassembler;
  EXPECT_EQ(feed_chunks(reassembler, stream, cuts), expected);
}

TEST_F(MultiRecordStream, ResetInsideARecordStartsFromAFreshPrefix) {
  // Half of the packet record, then the source ends.
  const std::size_t half = 8 + 40;
  RecordReassembler reassembler;
  const uint8_t* data = stream.data();
  std::size_t size = half;
  while (reassembler.next(data, size) != RecordReassembler::Event::kNeedMore) {
  }
  EXPECT_FALSE(reassembler.between_records());
  reassembler.reset();
  EXPECT_TRUE(reassembler.between_records());
  EXPECT_EQ(feed_chunks(reassembler, stream, {}), expected);
}

TEST(RecordReassemblerTest, RefusedLengthsAreSkippedAndTheNextRecordStillReads) {
  const std::string good_body("\x08\x00", 2);
  const struct {
    const char* what;
    uint64_t limit;
    uint32_t length;
  } cases[] = {
      {"2^31", RecordReassembler::kDefaultMaxBody, 0x80000000u},
      {"2^32-1", RecordReassembler::kDefaultMaxBody, 0xFFFFFFFFu},
      {"above the default limit", RecordReassembler::kDefaultMaxBody, (256u << 20) + 1},
      {"above a configured limit", 16, 17},
      {"limit above what protobuf parses", uint64_t{1} << 40, 0x80000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream;
    // Only a few bytes of the refused body exist; the rest of the skip spans
    // whatever follows, so the test sends the announced count in small chunks
    // only when it is small.
    const bool small = c.length < 1024;
    append_raw(stream, c.length, small ? std::string(c.length, 'x') : std::string("xyz"));
    if (small) append_raw(stream, 2, good_body);
    RecordReassembler reassembler(c.limit);
    const auto out = feed_chunks(reassembler, stream, {1, 2, 6});
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "X:" + std::to_string(c.length));
    if (small) {
      EXPECT_EQ(out, (std::vector<std::string>{"X:" + std::to_string(c.length), "R:" + good_body}));
      EXPECT_TRUE(reassembler.between_records());
    } else {
      EXPECT_EQ(out.size(), 1u);
      EXPECT_FALSE(reassembler.between_records());
      reassembler.reset();
      Bytes next;
      append_raw(next, 2, good_body);
      EXPECT_EQ(feed_chunks(reassembler, next, {}), (std::vector<std::string>{"R:" + good_body}));
    }
  }
}

TEST(RecordReassemblerTest, BufferFollowsReceivedBytesNotTheAnnouncedLength) {
  // A peer announces 200 MiB and sends 10 bytes: nothing near the announced
  // size may be held.
  Bytes stream;
  append_raw(stream, 200u << 20, std::string(10, 'a'));
  RecordReassembler reassembler;
  const uint8_t* data = stream.data();
  std::size_t size = stream.size();
  EXPECT_EQ(reassembler.next(data, size), RecordReassembler::Event::kNeedMore);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(reassembler.between_records());
  EXPECT_LT(reassembler.buffer_capacity(), 1024u);
}

TEST(RecordReassemblerTest, LimitAtExactlyTheBodySizeIsAccepted) {
  Bytes stream;
  append_raw(stream, 16, std::string(16, 'b'));
  RecordReassembler reassembler(16);
  EXPECT_EQ(feed_chunks(reassembler, stream, {3}), (std::vector<std::string>{"R:" + std::string(16, 'b')}));
}

}  // namespace
}  // namespace zq::vornik::lumora
