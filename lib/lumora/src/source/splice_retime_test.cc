/*
 * Calls retime_splice_section on real FFmpeg packets and decodes the payload before and after, so
 * the checks rest on the bytes the packet ends up with. One test moves published splice_insert and
 * time_signal samples forward; the other expects a splice_null and a cut-off section to stay byte
 * for byte the same. Both hold their packet in a PacketOwner for the length of a case.
 */
#include "source/splice_retime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "scte/scte35_test_vectors.h"
#include "scte/splice_info_section.h"

namespace zq::vornik::lumora {
namespace {

// The payload may be swapped for a buffer of another size while the packet is held; av_packet_free
// in the destructor releases whatever the packet refers to by then.
struct PacketOwner {
    explicit PacketOwner(const std::vector<std::uint8_t>& bytes) : packet(av_packet_alloc()) {
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->dts = packet->pts = 1234;
    }
    ~PacketOwner() { av_packet_free(&packet); }
    SpliceInfoSection section() const {
        SpliceInfoSection decoded(packet->data, static_cast<std::size_t>(packet->size));
        EXPECT_FALSE(decoded.decode());
        return decoded;
    }
    AVPacket* packet;
};

std::vector<std::uint8_t> published(const std::string& name) {
    for (const auto& sample : test_vectors::kPublishedSections) {
        if (sample.name == name) return test_vectors::from_hex(sample.hex);
    }
    // ADD_FAILURE does not end the test, so the caller goes on with the empty vector.
    ADD_FAILURE() << "no sample " << name;
    return {};
}

TEST(SpliceRetimeTest, MovesTheSpliceTimeByTheOffset) {
    for (const std::string name : {"splice_insert_with_avail", "time_signal_placement_opportunity_start"}) {
        SCOPED_TRACE(name);
        PacketOwner owner(published(name));
        const SpliceInfoSection before = owner.section();
        const std::uint64_t original = before.splice_command_type == SpliceInfoSection::kSpliceInsert
                                           ? before.splice_insert.splice_time.pts_time
                                           : before.time_signal.pts_time;
        const auto splice_time = details::retime_splice_section(*owner.packet, 90000);
        ASSERT_TRUE(splice_time);
        EXPECT_EQ(*splice_time, static_cast<std::int64_t>(original));
        const SpliceInfoSection after = owner.section();
        const std::uint64_t moved = after.splice_command_type == SpliceInfoSection::kSpliceInsert
                                        ? after.splice_insert.splice_time.pts_time
                                        : after.time_signal.pts_time;
        EXPECT_EQ(moved, original + 90000);
        // The splice time lies within the bytes the CRC covers, so a moved section needs a newly
        // computed one.
        EXPECT_TRUE(after.crc_32_matches());
        EXPECT_EQ(owner.packet->dts, 1234);
    }
}

TEST(SpliceRetimeTest, OtherSectionsStayAsTheyAre) {
    // The first section has no splice time to move; the second is three bytes long and cannot be
    // decoded.
    const std::vector<std::vector<std::uint8_t>> cases = {
        test_vectors::make_section(SpliceInfoSection::kSpliceNull, "", ""),
        {0xFC, 0x30, 0x02},
    };
    for (const auto& bytes : cases) {
        PacketOwner owner(bytes);
        EXPECT_FALSE(details::retime_splice_section(*owner.packet, 90000));
        EXPECT_EQ(std::vector<std::uint8_t>(owner.packet->data, owner.packet->data + owner.packet->size), bytes);
    }
}

}  // namespace
}  // namespace zq::vornik::lumora
