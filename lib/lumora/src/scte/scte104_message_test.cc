/*
 * Exercises Scte104Message by turning hex text into bytes, decoding them into fields and encoding
 * the fields back. Byte-for-byte round trips show that nothing is lost, while checks on named
 * fields catch what a symmetric round trip would hide, such as two swapped fields. Parsed input
 * has to go through decode before its fields are read or encoded, since construction just copies
 * the bytes. The last test covers the name lookups instead.
 */
#include "scte/scte104_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "scte/scte104_names.h"
#include "scte/scte35_test_vectors.h"

namespace zq::vornik::lumora {
namespace {

using test_vectors::from_hex;

// A multiple_operation_message with one splice request: SpliceStart_Normal
// of event 0x1234, program 5, 5000 ms pre-roll, 30 s break, auto return.
constexpr const char* kSpliceRequest =
    "FFFF" "001E" "00" "01" "02" "0003" "00" "00" "01"
    "0101" "000E" "01" "00001234" "0005" "1388" "012C" "01" "02" "01";

// Shared by the table rows whose input ends early, wherever the cut falls: header, timestamp,
// operation data or operation list.
constexpr const char* kTruncated = "SCTE 104 message is truncated";

// An empty vector may hand over a null pointer here; the constructor accepts that with size 0,
// which the "empty" row below relies on.
Scte104Message message_of(const std::vector<uint8_t>& bytes) {
  return Scte104Message(bytes.data(), bytes.size());
}

// For input that must parse: an exception from decode escapes and fails the calling test.
Scte104Message decoded(const std::string& hex) {
  Scte104Message message = message_of(from_hex(hex));
  message.decode();
  return message;
}

TEST(Scte104MessageTest, DecodesHeaderAndSpliceRequest) {
  Scte104Message message = decoded(kSpliceRequest);
  EXPECT_EQ(message.Reserved, 0xFFFF);
  EXPECT_EQ(message.messageSize, 0x1E);
  EXPECT_EQ(message.protocol_version, 0);
  EXPECT_EQ(message.AS_index, 1);
  EXPECT_EQ(message.message_number, 2);
  EXPECT_EQ(message.DPI_PID_index, 3);
  EXPECT_EQ(message.SCTE35_protocol_version, 0);
  EXPECT_EQ(message.time_type, 0);
  EXPECT_EQ(message.num_ops, 1);
  // 12 bytes of header, time_type and num_ops, then 4 bytes of opID and data_length, then 14 data
  // bytes make 30, which is also the stored messageSize 0x1E.
  EXPECT_EQ(message.position, 30u);
  // Fatal on purpose, because the reference to ops[0] below is valid only if the operation exists.
  ASSERT_EQ(message.ops.size(), 1u);
  const Scte104Operation& op = message.ops[0];
  EXPECT_EQ(op.opID, 0x0101);
  EXPECT_EQ(op.data_length, 14);
  EXPECT_EQ(op.data.size(), 14u);
  EXPECT_EQ(op.splice_insert_type, 1);
  EXPECT_EQ(op.splice_event_id, 0x1234u);
  EXPECT_EQ(op.unique_program_id, 5);
  EXPECT_EQ(op.pre_roll_time, 5000);
  // 0x012C is 300 tenths of a second, the 30 s break of kSpliceRequest.
  EXPECT_EQ(op.break_duration, 300);
  EXPECT_EQ(op.avail_num, 1);
  EXPECT_EQ(op.avails_expected, 2);
  EXPECT_EQ(op.auto_return_flag, 1);
}

// The second encode shows that bytes is rebuilt rather than extended: the result is one 0x08
// followed by a single copy of the message, 31 bytes in all.
TEST(Scte104MessageTest, EncodeGivesTheSameBytesWithOrWithoutTheDescriptor) {
  std::vector<uint8_t> original = from_hex(kSpliceRequest);
  Scte104Message message = message_of(original);
  message.decode();
  message.encode(false);
  EXPECT_EQ(message.bytes, original);
  EXPECT_EQ(message.to_hex(), "ffff001e00010200030000010101000e01000012340005138801"
                              "2c010201");
  message.encode(true);
  std::vector<uint8_t> with_descriptor{0x08};
  with_descriptor.insert(with_descriptor.end(), original.begin(), original.end());
  EXPECT_EQ(message.bytes, with_descriptor);
  EXPECT_EQ(message.to_base64(), "CP//AB4AAQIAAwAAAQEBAA4BAAASNAAFE4gBLAECAQ==");
}

// The time_type byte decides how many bytes follow it: none for 0, six for 1, four for 2 and two
// for 3. All four rows store messageSize 0x0010 although their real lengths are 12, 18, 16 and 14
// bytes, so they also depend on that field not being checked.
TEST(Scte104MessageTest, EachTimeTypeReadsAndWritesItsOwnFields) {
  const struct {
    const char* name;
    const char* timestamp;
  } cases[] = {
      {"no time", "00"},
      {"UTC", "01" "01020304" "0506"},
      {"VITC", "02" "0A" "0B" "0C" "0D"},
      {"GPI", "03" "07" "01"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::string hex = std::string("FFFF" "0010" "00" "00" "00" "0000" "00") + test.timestamp + "00";
    std::vector<uint8_t> original = from_hex(hex);
    Scte104Message message = message_of(original);
    message.decode();
    EXPECT_EQ(message.num_ops, 0);
    message.encode(false);
    EXPECT_EQ(message.bytes, original);
  }
  // The round trips above would still pass if two fields of equal size were swapped in both
  // directions, so the values are checked by name here.
  Scte104Message utc = decoded("FFFF001000000000000001" "01020304" "0506" "00");
  EXPECT_EQ(utc.UTC_seconds, 0x01020304u);
  EXPECT_EQ(utc.UTC_microseconds, 0x0506);
  Scte104Message vitc = decoded("FFFF001000000000000002" "0A0B0C0D" "00");
  EXPECT_EQ(vitc.hours, 10);
  EXPECT_EQ(vitc.minutes, 11);
  EXPECT_EQ(vitc.seconds, 12);
  EXPECT_EQ(vitc.frames, 13);
  Scte104Message gpi = decoded("FFFF001000000000000003" "0701" "00");
  EXPECT_EQ(gpi.GPI_number, 7);
  EXPECT_EQ(gpi.GPI_edge, 1);
}

TEST(Scte104MessageTest, OtherOperationsKeepTheirRawData) {
  Scte104Message message = decoded(
      "FFFF0024000000000000" "00" "02"
      "0104" "0002" "AABB"
      "0101" "000E" "02" "00000007" "0001" "0000" "0000" "00" "00" "00");
  ASSERT_EQ(message.ops.size(), 2u);
  EXPECT_EQ(message.ops[0].opID, 0x0104);
  EXPECT_EQ(message.ops[0].data, from_hex("AABB"));
  // The splice fields stay 0 for opID 0x0104, as its two bytes are kept in data without being
  // interpreted.
  EXPECT_EQ(message.ops[0].splice_event_id, 0u);
  EXPECT_EQ(message.ops[0].splice_insert_type, 0);
  EXPECT_EQ(message.ops[1].splice_insert_type, 2);
  EXPECT_EQ(message.ops[1].splice_event_id, 7u);
  EXPECT_EQ(message.ops[1].unique_program_id, 1);
}

// Each row is built to reach one particular check. The short splice request, for example, declares
// 0x000A and really has 10 bytes, so it fails on the 14-byte minimum and not as truncated input.
TEST(Scte104MessageTest, MalformedMessagesThrowWithTheirText) {
  const struct {
    const char* name;
    std::string hex;
    std::string error;
  } cases[] = {
      {"wrong reserved value", "1234001E0001020003000001", "Reserved value must be equal to 0xFFFF"},
      {"unknown time type", "FFFF001E0001020003000400", "Unknown Timestamp time_type value"},
      {"empty", "", kTruncated},
      {"header cut short", "FFFF001E000102", kTruncated},
      {"timestamp cut short", "FFFF001E00010200030001010203", kTruncated},
      {"operation data past the end", "FFFF001E00010200030000" "01" "0104" "0010" "AABB", kTruncated},
      {"fewer operations than num_ops", "FFFF001E00010200030000" "02" "0104" "0001" "AA", kTruncated},
      {"splice request shorter than 14 bytes",
       "FFFF001E00010200030000" "01" "0101" "000A" "01000012340005138801",
       "SCTE 104 splice_request_data is shorter than 14 bytes"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<uint8_t> bytes = from_hex(test.hex);
    Scte104Message message = message_of(bytes);
    try {
      message.decode();
      // FAIL returns from the test function, so the rows after an accepted message are not run.
      FAIL() << "decode accepted the message";
    } catch (const std::runtime_error& error) {
      // test.error is a std::string, so this compares text and not pointers.
      EXPECT_EQ(error.what(), test.error);
    }
    // Even a failed decode must leave position inside the input.
    EXPECT_LE(message.position, bytes.size());
  }
}

// Cuts the 30-byte message at each length from 0 to 29. None can be complete, because num_ops
// promises one operation and its data_length promises 14 bytes.
TEST(Scte104MessageTest, EveryPrefixOfAMessageIsRefused) {
  std::vector<uint8_t> whole = from_hex(kSpliceRequest);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Scte104Message message(whole.data(), size);
    EXPECT_THROW(message.decode(), std::runtime_error) << size << " bytes";
  }
}

// Decoding stops at byte 30 of 32, and encode works from the fields, so the two trailing bytes are
// gone from the result.
TEST(Scte104MessageTest, BytesAfterTheLastOperationAreIgnored) {
  Scte104Message message = decoded(std::string(kSpliceRequest) + "EEEE");
  EXPECT_EQ(message.position, 30u);
  message.encode(false);
  EXPECT_EQ(message.bytes, from_hex(kSpliceRequest));
}

TEST(Scte104MessageTest, SettersRewriteOnlySpliceRequests) {
  const std::string two_ops =
      "FFFF0024000000000000" "00" "02"
      "0104" "0002" "AABB"
      "0101" "000E" "02" "00000007" "0001" "0000" "0000" "00" "00" "00";
  std::vector<uint8_t> original = from_hex(two_ops);
  Scte104Message message = message_of(original);
  message.decode();

  // Index 0 holds a 0x0104 operation, and -1, 2 and 7 lie outside the two-element list. A
  // re-encode would put 0x08 in front, so unchanged bytes prove that none took place.
  message.set_pre_roll_time(0, 4000);
  message.set_break_duration(0, 600);
  message.set_pre_roll_time(-1, 4000);
  message.set_pre_roll_time(2, 4000);
  message.set_break_duration(7, 600);
  EXPECT_EQ(message.bytes, original) << "nothing to change, so nothing re-encoded";

  // Both calls re-encode with the descriptor, yet one 0x08 is expected. 4000 becomes 0x0FA0 and
  // 600 becomes 0x0258.
  message.set_pre_roll_time(1, 4000);
  message.set_break_duration(1, 600);
  std::vector<uint8_t> expected = from_hex(
      "08" "FFFF0024000000000000" "00" "02"
      "0104" "0002" "AABB"
      "0101" "000E" "02" "00000007" "0001" "0FA0" "0258" "00" "00" "00");
  EXPECT_EQ(message.bytes, expected);
  EXPECT_EQ(message.messageSize, 0x24) << "messageSize is written as stored";
}

// data_length is 0x10, two more than the 14 bytes that have named fields. The trailing CAFE has to
// be written back from the raw data.
TEST(Scte104MessageTest, LongerSpliceRequestKeepsItsExtraBytes) {
  const std::string hex = "FFFF0020000000000000" "00" "01"
                          "0101" "0010" "01" "00001234" "0005" "1388" "012C" "01" "02" "01" "CAFE";
  std::vector<uint8_t> original = from_hex(hex);
  Scte104Message message = message_of(original);
  message.decode();
  EXPECT_EQ(message.ops[0].pre_roll_time, 5000);
  message.encode(false);
  EXPECT_EQ(message.bytes, original);
}

// Counts larger than the contents are filled with zeros. The request has data_length 14 but empty
// data, so its 14 bytes come from the fields; num_ops is 2 with one stored operation, so the
// second is written as opID 0 and data_length 0.
TEST(Scte104MessageTest, MessageBuiltFromFieldsFillsMissingOperations) {
  Scte104Message message(nullptr, 0);
  EXPECT_TRUE(message.bytes.empty());
  message.Reserved = 0xFFFF;
  message.messageSize = 0x16;
  message.num_ops = 2;
  Scte104Operation request;
  request.opID = Scte104Operation::kSpliceRequest;
  request.data_length = 14;
  request.splice_insert_type = 5;
  message.ops.push_back(request);
  message.encode(false);
  EXPECT_EQ(message.to_hex(), "ffff0016000000000000" "00" "02"
                              "0101000e0500000000000000000000000000"
                              "00000000");
}

TEST(Scte104MessageTest, OperationAndSpliceTypeNames) {
  EXPECT_EQ(scte104_op_name(0x0100), "Generates an SCTE 35 section directly");
  EXPECT_EQ(scte104_op_name(0x0101), "Normally used request to send SCTE 35 message or messages");
  EXPECT_EQ(scte104_op_name(0x010A), "Adds an avail_descriptor to the SCTE 35 section");
  EXPECT_EQ(scte104_op_name(0x0111), "Specifies insertion of audio descriptors");
  EXPECT_EQ(scte104_op_name(0x0301), "Update ControlWord Data database");
  // Picks values below, between and above the two runs of named opIDs, including the first value
  // after each run.
  for (uint16_t reserved : {0x0000, 0x0112, 0x0200, 0x0302, 0xFFFF}) {
    EXPECT_EQ(scte104_op_name(reserved), "Reserved") << reserved;
  }
  const char* names[] = {"Reserved", "SpliceStart_Normal", "SpliceStart_Immediate",
                         "SpliceEnd_Normal", "SpliceEnd_Immediate", "Splice_Cancel"};
  for (uint8_t type = 0; type < 6; ++type) {
    EXPECT_EQ(splice_insert_type_name(type), names[type]);
  }
  // 6 is the first value past the names; it gives an empty string, unlike 0, which is itself named
  // "Reserved".
  EXPECT_EQ(splice_insert_type_name(6), "");
  EXPECT_EQ(splice_insert_type_name(255), "");
}

}  // namespace
}  // namespace zq::vornik::lumora
