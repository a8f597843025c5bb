// Throughput of the cue codecs: published SCTE-35 sections decoded and
// re-encoded per second, and SCTE-104 splice requests decoded, changed and
// re-encoded per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "scte/scte104_message.h"
#include "scte/scte35_test_vectors.h"
#include "scte/splice_info_section.h"
#include "utility/logger.h"

namespace {

using namespace zq::vornik::lumora;

// Measures decoding and encoding of cue messages held in memory. The hex test vectors are turned
// into bytes once, ahead of each timed loop. Every iteration then builds a new section or message
// from those bytes, because decoding and editing work on the object itself. The results are passed
// to DoNotOptimize so that the compiler cannot remove the work.
std::vector<std::vector<uint8_t>> published_sections() {
  std::vector<std::vector<uint8_t>> sections;
  for (const auto& vector : test_vectors::kPublishedSections) {
    sections.push_back(test_vectors::from_hex(vector.hex));
  }
  return sections;
}

void BM_SpliceInfoSectionDecode(benchmark::State& state) {
  utility::logger::set_level("scte_35", utility::logger::ERROR);
  auto sections = published_sections();
  std::size_t next = 0;
  for (auto _ : state) {
    // Walks round the sections so that the figure is an average over all of them: with three
    // sections the order is 0, 1, 2, 0. The list must not be empty, or the remainder would divide
    // by zero.
    const auto& bytes = sections[next++ % sections.size()];
    SpliceInfoSection section(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(section.decode());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpliceInfoSectionDecode);

void BM_SpliceInfoSectionDecodeAndEncode(benchmark::State& state) {
  utility::logger::set_level("scte_35", utility::logger::ERROR);
  auto sections = published_sections();
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& bytes = sections[next++ % sections.size()];
    SpliceInfoSection section(bytes.data(), bytes.size());
    section.decode();
    // Encoding works from the fields that decode() has filled in, so the order is fixed; the
    // result is read from section.bytes.
    section.encode();
    benchmark::DoNotOptimize(section.bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpliceInfoSectionDecodeAndEncode);

void BM_SpliceInfoSectionRetimeToBase64(benchmark::State& state) {
  utility::logger::set_level("scte_35", utility::logger::ERROR);
  // Stays with one section, so every iteration does the same kind of work.
  auto bytes = test_vectors::from_hex(test_vectors::kPublishedSections[1].hex);
  uint64_t pts = 0;
  for (auto _ : state) {
    SpliceInfoSection section(bytes.data(), bytes.size());
    section.decode();
    // The time differs in each iteration, so no round can repeat the result of the one before.
    section.set_pts_time(pts += 3003);
    benchmark::DoNotOptimize(section.to_base64());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpliceInfoSectionRetimeToBase64);

void BM_Scte104DecodeAndEncode(benchmark::State& state) {
  // The adjacent literals join into one hex string, which is a single message.
  auto bytes = test_vectors::from_hex(
      "FFFF001E0001020003000001" "0101000E01000012340005138801" "2C010201");
  for (auto _ : state) {
    Scte104Message message(bytes.data(), bytes.size());
    message.decode();
    // Edits the decoded message. There is no separate encode call here: message.bytes is read
    // straight after the change.
    message.set_pre_roll_time(0, 4000);
    benchmark::DoNotOptimize(message.bytes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Scte104DecodeAndEncode);

}  // namespace
