// libFuzzer target: build with clang and -DLUMORA_FUZZ=ON, then run on a
// copy of the seed corpus (the fuzzer adds files to the directory it is given):
//   cp -r lib/lumora/src/scte/corpus/scte104 /tmp/scte104 && scte104_decode_fuzz /tmp/scte104
// The ordinary build replays the same corpus in decoder_corpus_test.
#include <cstdio>
#include <cstdlib>

#include "scte/decoder_checks.h"
#include "utility/logger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Decode logs each command at NOTICE; that would drown the fuzzer.
  utility::logger::set_level("scte_35", utility::logger::ERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = zq::vornik::lumora::details::check_scte104_message(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
