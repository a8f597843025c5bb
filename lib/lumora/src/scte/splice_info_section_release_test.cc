#include <malloc.h>

#include <gtest/gtest.h>

#include "scte/scte35_test_vectors.h"
#include "scte/splice_info_section.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {
namespace {

using test_vectors::from_hex;
using test_vectors::make_section;

// Bytes the C library's allocator has handed out and not taken back.
std::size_t bytes_in_use() { return mallinfo2().uordblks; }

TEST(SpliceInfoSectionReleaseTest, DroppedSectionsLeaveNoMemoryBehind) {
    utility::logger::set_level("scte_35", utility::logger::ERROR);
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& published : test_vectors::kPublishedSections)
        inputs.push_back(from_hex(published.hex));
    // A component splice_insert with a break, behind an avail and a DTMF
    // descriptor.
    inputs.push_back(make_section(5, "000000047FAF" "02" "01FE00000010" "027F" "7E00000020" "0001" "0203",
                                  "0008435545490000002A" "0109" "43554549" "BF" "7F" "313233"));
    for (const auto& bytes : inputs) {
        SpliceInfoSection probe(bytes.data(), bytes.size());
        ASSERT_EQ(probe.decode(), std::nullopt) << test_vectors::kPublishedSections.size();
    }
    {
        SpliceInfoSection probe(inputs.back().data(), inputs.back().size());
        probe.decode();
        ASSERT_EQ(probe.splice_insert.components.size(), 2u);
        ASSERT_EQ(probe.descriptors.size(), 2u);
    }

    auto cycle = [&inputs](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            for (const auto& bytes : inputs) {
                SpliceInfoSection section(bytes.data(), bytes.size());
                section.decode();
                SpliceInfoSection copy = section;
                copy.encode();
            }
            SpliceInfoSection empty(nullptr, 0);
        }
    };
    // The first rounds also set up what the codec and the library keep for
    // the process (text streams, the CRC table).
    cycle(10);
    const std::size_t before = bytes_in_use();
    cycle(200);
    EXPECT_EQ(bytes_in_use(), before);
}

}  // namespace
}  // namespace zq::vornik::lumora
