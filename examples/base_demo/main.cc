// A small tour of the base library while the engine is not there yet: it
// logs through groups and scopes to a log file, runs work on a named thread
// pool (one task fails on purpose, one is refused by the full queue),
// parses the addresses given on the command line and prints what it did.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "utility/address.h"
#include "utility/base64.h"
#include "utility/logger.h"
#include "utility/thread_pool.h"
#include "utility/time_text.h"

namespace {

utility::logger::Group log_group("base_demo");

class StepScope : public utility::logger::Scope {
 public:
  explicit StepScope(const char* step) : step_(step) {}
  void print(std::ostream& out) const override { out << "step[" << step_ << "]"; }

 private:
  const char* step_;
};

int usage() {
  std::cerr << "usage: base_demo LOG_FILE [ADDRESS...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  utility::logger::set_default_level(utility::logger::INFO);
  utility::logger::set_readable_time(true);
  utility::logger::set_timezone(true);
  utility::logger::reopen(argv[1]);

  std::cout << "started " << utility::now_string() << ", logging to " << argv[1] << "\n";
  {
    StepScope scope("addresses");
    for (int i = 2; i < argc; ++i) {
      try {
        utility::Address address(argv[i]);
        ULOG_INFO(log_group) << "parsed" << utility::logger::Key("text") << argv[i] << utility::logger::Key("address")
                             << address << utility::logger::Key("length") << address.length;
        std::cout << "address " << argv[i] << " -> " << address << " (length " << address.length << ")\n";
      } catch (const std::exception& e) {
        ULOG_WARNING(log_group) << "bad address" << utility::logger::Key("text") << argv[i]
                                << utility::logger::Key("error") << e.what();
        std::cout << "address " << argv[i] << " rejected: " << e.what() << "\n";
      }
    }
  }

  StepScope scope("pool");
  // Two workers and room for four queued tasks: while the first two tasks
  // hold both workers, tasks 2 to 5 fill the queue and task 6 is refused.
  constexpr int kTasks = 7;
  std::mutex mutex;
  std::vector<std::string> results(kTasks);
  std::latch done(kTasks);
  std::latch busy(2);
  std::latch hold(1);
  {
    utility::ThreadPool pool("demo", 2, 4);
    for (int i = 0; i < kTasks; ++i) {
      if (i == 2) busy.wait();
      try {
        pool.schedule([&, i] {
          if (i < 2) {
            busy.count_down();
            hold.wait();
          }
          struct Done {
            std::latch& latch;
            ~Done() { latch.count_down(); }
          } mark{done};
          if (i == 3) throw std::runtime_error("task 3 fails on purpose");
          std::string text = "task " + std::to_string(i) + " at " + utility::now_string();
          std::lock_guard<std::mutex> lock(mutex);
          results[i] = utility::base64_encode(text);
        });
      } catch (const std::runtime_error& e) {
        ULOG_WARNING(log_group) << "refused" << utility::logger::Key("task") << i << utility::logger::Key("error")
                                << e.what();
        results[i] = std::string("refused: ") + e.what();
        done.count_down();
      }
    }
    hold.count_down();
    done.wait();
  }
  for (int i = 0; i < kTasks; ++i) {
    const std::string& r = results[i];
    std::cout << "task " << i << ": ";
    if (r.empty())
      std::cout << "failed (see the log)\n";
    else if (r.rfind("refused", 0) == 0)
      std::cout << r << "\n";
    else
      std::cout << r << " = \"" << utility::base64_decode(r) << "\"\n";
  }
  ULOG_INFO(log_group) << "finished" << utility::logger::Key("tasks") << kTasks;
  utility::logger::flush();
  return 0;
}
