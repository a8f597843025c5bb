// Cost of a log call site: a disabled record must stay one comparison, an
// enabled one a formatted string handed to the writer thread.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>

#include "utility/logger.h"

namespace {

utility::logger::Group disabled_group("bench_disabled");
utility::logger::Group enabled_group("bench_enabled");

void BM_DisabledRecord(benchmark::State& state) {
  utility::logger::set_level("bench_disabled", utility::logger::ERROR);
  int value = 0;
  for (auto _ : state) {
    ULOG_DEBUG(disabled_group) << "never formed" << utility::logger::Key("value") << ++value;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DisabledRecord);

void BM_EnabledRecordToFile(benchmark::State& state) {
  char path[] = "/tmp/lumora-logger-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  utility::logger::reopen(path);
  utility::logger::set_level("bench_enabled", utility::logger::INFO);
  int value = 0;
  for (auto _ : state) {
    ULOG_INFO(enabled_group) << "record" << utility::logger::Key("value") << ++value;
  }
  utility::logger::flush();
  std::remove(path);
}
BENCHMARK(BM_EnabledRecordToFile);

}  // namespace
