// Replays the checked-in seed corpus of the two fuzz targets through the
// decoders, together with a bounded, seeded set of mutations of it, so that
// the ordinary (g++) build checks what the fuzzers check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scte/decoder_checks.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Check = std::string (*)(const uint8_t*, std::size_t);

// The environment variable wins over the source file's own directory. __FILE__ may be a relative
// path, depending on how the compiler was called, and then resolves only from the matching working
// directory.
fs::path corpus_dir(const char* kind) {
  const char* source = std::getenv("LUMORA_SOURCE_DIR");
  fs::path root = source ? fs::path(source) / "lib/lumora/src/scte"
                         : fs::path(__FILE__).parent_path();
  return root / "corpus" / kind;
}

std::vector<Bytes> load_corpus(const char* kind) {
  std::vector<Bytes> corpus;
  // The iteration order is unspecified, so an index into the result can mean a different seed on
  // another machine.
  for (const auto& entry : fs::directory_iterator(corpus_dir(kind))) {
    std::ifstream in(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

// Passes the fault text out by reference, so that the calling assertion can print it next to the
// edit that caused it.
bool decodes_cleanly(Check check, const Bytes& input, std::string& fault) {
  fault = check(input.data(), input.size());
  return fault.empty();
}

class DecoderCorpusTest : public ::testing::Test {
protected:
  void SetUp() override { utility::logger::set_level("scte_35", utility::logger::ERROR); }

  // Every file, every prefix of it and every single-byte change of it.
  static void replay_with_edits(const char* kind, Check check) {
    std::vector<Bytes> corpus = load_corpus(kind);
    // Keeps a nearly empty corpus directory from passing with hardly any input replayed.
    ASSERT_GE(corpus.size(), 5u) << corpus_dir(kind);
    std::string fault;
    for (const Bytes& seed : corpus) {
      // The unedited seed runs first, so a failure here is not mistaken for the effect of an edit.
      ASSERT_TRUE(decodes_cleanly(check, seed, fault)) << fault;
      for (std::size_t size = 0; size < seed.size(); ++size) {
        Bytes prefix(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_TRUE(decodes_cleanly(check, prefix, fault)) << fault << " (prefix " << size << ")";
      }
      for (std::size_t at = 0; at < seed.size(); ++at) {
        // The masks flip bit 0, bit 4, bit 7 and then the whole byte. A seed of 20 bytes therefore
        // costs 1 + 20 + 80 = 101 checks: itself, its proper prefixes and its edits.
        for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
          Bytes edited = seed;
          edited[at] ^= mask;
          ASSERT_TRUE(decodes_cleanly(check, edited, fault))
              << fault << " (byte " << at << " ^ " << int(mask) << ")";
        }
      }
    }
  }

  // A fixed number of seeded random mutations, the way the fuzzer starts.
  static void replay_random_mutations(const char* kind, Check check, int iterations) {
    std::vector<Bytes> corpus = load_corpus(kind);
    ASSERT_FALSE(corpus.empty());
    // The constant seed repeats the same number sequence on each run, so a reported iteration can
    // be reproduced as long as the corpus loads in the same order.
    std::mt19937 random(0x5C7E35);
    std::string fault;
    for (int i = 0; i < iterations; ++i) {
      // Works on a copy, so edits do not pile up from one iteration to the next.
      Bytes input = corpus[random() % corpus.size()];
      int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        // Recomputed for each edit because the previous one may have changed the size; the test
        // for empty avoids a modulo by zero.
        std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 4) {
          case 0:
            if (!input.empty()) input[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            // Also valid on an empty input, where the offset 0 is both begin and end.
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<uint8_t>(random()));
            break;
          case 2:
            if (!input.empty()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
            break;
          default:
            // The offset is below the current size, so this only ever shortens the input, possibly
            // to nothing.
            input.resize(at);
            break;
        }
      }
      ASSERT_TRUE(decodes_cleanly(check, input, fault)) << fault << " (iteration " << i << ")";
    }
  }
};

TEST_F(DecoderCorpusTest, SpliceInfoSectionCorpusAndItsEdits) {
  replay_with_edits("scte35", details::check_splice_info_section);
}

TEST_F(DecoderCorpusTest, SpliceInfoSectionRandomMutations) {
  replay_random_mutations("scte35", details::check_splice_info_section, 20000);
}

TEST_F(DecoderCorpusTest, Scte104CorpusAndItsEdits) {
  replay_with_edits("scte104", details::check_scte104_message);
}

TEST_F(DecoderCorpusTest, Scte104RandomMutations) {
  replay_random_mutations("scte104", details::check_scte104_message, 20000);
}

// The checks also return an empty text for an input that the decoder refuses, so a seed that
// stopped decoding would pass the replays unnoticed. Here the decoders are called directly.
TEST_F(DecoderCorpusTest, SeedsAreValidInputs) {
  // The edits above start from inputs that decode, so that they reach every
  // command and descriptor; only the time descriptor seed is refused.
  for (const auto& entry : fs::directory_iterator(corpus_dir("scte35"))) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SpliceInfoSection section(seed.data(), seed.size());
    if (entry.path().stem() == "time_descriptor") {
      EXPECT_THROW(section.decode(), std::runtime_error);
    } else {
      // A refused section is reported through the returned text, so nullopt means success.
      EXPECT_EQ(section.decode(), std::nullopt);
    }
  }
  for (const Bytes& seed : load_corpus("scte104")) {
    Scte104Message message(seed.data(), seed.size());
    EXPECT_NO_THROW(message.decode());
    // Shows that the decoder consumed the whole seed, with no trailing bytes left unread.
    EXPECT_EQ(message.position, seed.size());
  }
}

}  // namespace
}  // namespace zq::vornik::lumora
