// Replays the checked-in seed corpus of the reader's fuzz target, so that the
// main build (which has no libFuzzer) still runs every seed through the
// reader and reads back everything it emits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <google/protobuf/stubs/logging.h>

#include "transport/pb_reader.h"
#include "transport/testing/touch_messages.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

std::filesystem::path corpus_dir() {
    const char* source = std::getenv("LUMORA_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : ".") / "lib/lumora/src/transport/testdata/pb_reader_corpus";
}

// The texts of everything emitted for `stream` fed in chunks of `chunk` bytes.
std::vector<std::string> replay(const std::string& stream, std::size_t chunk) {
    auto reader = boost::make_shared<PbReader>();
    reader->set_max_record_size(1 << 20);
    std::vector<std::string> texts;
    reader->output_signal().connect(
        [&](const MessageBase* message) { texts.push_back(testing::touch_message(*message)); });
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
        reader->feed(bytes + offset, std::min(chunk, stream.size() - offset));
    }
    return texts;
}

std::vector<std::string> load_seeds() {
    std::vector<std::string> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        seeds.push_back(utility::testing::read_file(entry.path().string()));
    }
    return seeds;
}

TEST(PbReaderFuzzCorpusTest, EverySeedReadsTheSameInAnyChunkingWithoutThrowing) {
    // Messages each known seed must yield; seeds added by fuzzing runs only
    // have to read consistently.
    const std::map<std::string, std::size_t> expected_counts = {
        {"every_kind", 9}, {"every_kind_small_chunks", 9}, {"prefix_2_31", 0},
        {"zero_denominators", 1}, {"stream_ids", 2}, {"garbage", 0},
    };
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string input = utility::testing::read_file(entry.path().string());
        ASSERT_FALSE(input.empty());
        const std::string stream = input.substr(1);
        const std::size_t fuzz_chunk = 1 + static_cast<std::uint8_t>(input[0]);
        std::vector<std::string> whole;
        ASSERT_NO_THROW(whole = replay(stream, stream.size() + 1));
        std::vector<std::string> as_fuzzed;
        ASSERT_NO_THROW(as_fuzzed = replay(stream, fuzz_chunk));
        std::vector<std::string> bytewise;
        ASSERT_NO_THROW(bytewise = replay(stream, 1));
        EXPECT_EQ(as_fuzzed, whole);
        EXPECT_EQ(bytewise, whole);
        if (const auto known = expected_counts.find(name); known != expected_counts.end()) {
            EXPECT_EQ(whole.size(), known->second);
        }
        ++seeds;
    }
    EXPECT_GE(seeds, expected_counts.size());
}

// What the fuzzer does first: every single-byte change of every seed, each
// read whole and in the seed's chunking, must read without throwing and the
// same both ways.
TEST(PbReaderFuzzCorpusTest, EverySingleByteEditReadsConsistently) {
    // Most edits are malformed on purpose; their records would swamp the log.
    utility::logger::set_level("pbreader", -1);
    google::protobuf::SetLogHandler(nullptr);
    std::size_t replays = 0;
    for (const std::string& input : load_seeds()) {
        ASSERT_FALSE(input.empty());
        const std::size_t fuzz_chunk = 1 + static_cast<std::uint8_t>(input[0]);
        const std::string seed = input.substr(1);
        for (std::size_t at = 0; at < seed.size(); ++at) {
            for (const std::uint8_t mask : {0x01, 0x80, 0xFF}) {
                std::string edited = seed;
                edited[at] = static_cast<char>(edited[at] ^ mask);
                std::vector<std::string> whole;
                std::vector<std::string> chunked;
                ASSERT_NO_THROW(whole = replay(edited, edited.size() + 1)) << "byte " << at << " ^ " << int(mask);
                ASSERT_NO_THROW(chunked = replay(edited, fuzz_chunk)) << "byte " << at << " ^ " << int(mask);
                ASSERT_EQ(chunked, whole) << "byte " << at << " ^ " << int(mask);
                ++replays;
            }
        }
    }
    EXPECT_GT(replays, 0u);
}

}  // namespace
}  // namespace zq::vornik::lumora
