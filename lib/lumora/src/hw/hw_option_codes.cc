#include "hw/hw_option_codes.h"

#include <utility>

namespace zq::vornik::lumora {

namespace {

constexpr int32_t kAvcSet(int set) { return 256 << set; }

constexpr std::pair<const char*, int32_t> kRows[] = {
    // Rate-control methods.
    {"cbr", 1}, {"vbr", 2}, {"cqp", 3}, {"avbr", 4}, {"la", 8}, {"icq", 9}, {"vcm", 10}, {"laicq", 11},
    // H.264 constraint-set flags.
    {"avc_set0", kAvcSet(0)}, {"avc_set1", kAvcSet(1)}, {"avc_set2", kAvcSet(2)},
    {"avc_set3", kAvcSet(3)}, {"avc_set4", kAvcSet(4)}, {"avc_set5", kAvcSet(5)},
    // H.264 profiles; the constrained ones carry their constraint flags.
    {"baseline", 66}, {"main", 77}, {"extended", 88}, {"high", 100},
    {"constrained_baseline", 66 + kAvcSet(1)},
    {"constrained_high", 100 + kAvcSet(4) + kAvcSet(5)},
    {"progressive_high", 100 + kAvcSet(4)},
    // H.264 levels.
    {"avc1", 10}, {"avc1b", 9}, {"avc11", 11}, {"avc12", 12}, {"avc13", 13}, {"avc2", 20},
    {"avc21", 21}, {"avc22", 22}, {"avc3", 30}, {"avc31", 31}, {"avc32", 32}, {"avc4", 40},
    {"avc41", 41}, {"avc42", 42}, {"avc5", 50}, {"avc51", 51}, {"avc52", 52},
    // Target usage.
    {"targetusage1", 1}, {"targetusage2", 2}, {"targetusage3", 3}, {"targetusage4", 4},
    {"targetusage5", 5}, {"targetusage6", 6}, {"targetusage7", 7},
    {"quality", 1}, {"balanced", 4}, {"speed", 7},
};

}  // namespace

const std::unordered_map<std::string, int32_t>& hw_option_codes() {
  static const std::unordered_map<std::string, int32_t> codes = [] {
    std::unordered_map<std::string, int32_t> map;
    // emplace keeps the first code of a word given twice.
    for (const auto& [word, code] : kRows) map.emplace(word, code);
    return map;
  }();
  return codes;
}

}  // namespace zq::vornik::lumora
