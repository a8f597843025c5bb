/*
 * Starts small pipelines from INFO text and checks their connections, message flow, analyzer
 * settings and fatal endings. Relay filters note the messages they handle in a shared journal,
 * where the test thread waits for an expected number of entries. The fixture resets the global
 * configuration before each of its tests, and test_factories adds the test's own classes to the
 * built-in registry.
 */
#include "builder/pipeline_start.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <gtest/gtest.h>

#include "builder/build_context.h"
#include "builder/configuration.h"
#include "filter/filter.h"
#include "messages/message.h"

namespace zq::vornik::lumora::ovelan {
namespace {

// Which filter handled which message, in the order they did.
class Journal {
 public:
  void add(const std::string& filter, const MessageBase* message) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(filter, message);
    changed_.notify_all();
  }
  // The filters that handled `message`, once `count` of them did.
  std::vector<std::string> wait_for(const MessageBase* message, size_t count) {
    std::unique_lock lock(mutex_);
    std::vector<std::string> filters;
    // Bounded so that a broken pipeline fails instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      // The predicate can run several times during one wait, so the list is rebuilt from the start
      // each time.
      filters.clear();
      for (const auto& [filter, seen] : entries_) {
        if (seen == message) filters.push_back(filter);
      }
      return filters.size() >= count;
    });
    // After a timeout this is whatever was seen so far, and callers have to check the size or
    // contents themselves.
    return filters;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Messages are told apart by address and not dereferenced here, so a test keeps its message
  // alive while it waits for it.
  std::vector<std::pair<std::string, const MessageBase*>> entries_;
};

// One journal serves the whole process and keeps its entries from one test to the next.
Journal journal;

// Records what it handles and passes it on.
class Relay : public Filter {
 public:
  void default_handler(const MessageBase* message) override {
    journal.add(name(), message);
    send(MessagePtr(message));
  }
};

class Probe : public Message<Probe, MessageBase> {};

boost::shared_ptr<Filter> create_relay(const ModuleArgs&) { return boost::make_shared<Relay>(); }
boost::shared_ptr<Filter> create_failing(const ModuleArgs& args) {
  throw std::runtime_error("bad key in " + args.name);
}

ModuleFactory test_factories(const std::string& class_name) {
  if (class_name == "Relay") return &create_relay;
  if (class_name == "Failing") return &create_failing;
  // The fallback lets tests name built-in types such as CudaThumbnail, and gives null for a name
  // that is unknown there as well.
  return find_module_factory(class_name);
}

class PipelineStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_root.clear();
    // The presence of the key is what counts, so an empty value is enough. Without the analyzer
    // the slot counts below cover just successors and the Stopper.
    config_root.put("disable_analyzer", "");
    config_in_use = &config_root;
  }

  std::vector<boost::shared_ptr<Filter>> start(const std::string& info) {
    std::istringstream in(info);
    // put_child returns the tree it inserted, so the text is parsed directly into the live
    // configuration. The builder is then given a node inside config_root, which outlives the call.
    boost::property_tree::read_info(in, config_root.put_child("stream", {}));
    return start_pipeline(config_root.get_child("stream"), &test_factories);
  }
};

TEST_F(PipelineStartTest, BuildsConnectsAndStarts) {
  const auto sources = start(
      "connect { Src { class Relay }\n @a|b\n Sink { class Relay } }\n"
      "a { A { class Relay } }\nb { B { class Relay } }\n"
      "unused { Lonely { class Relay } }\n");

  // Src is the one connected module that nothing feeds, so it is the single source.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0], Filter::find("Src"));
  for (const char* name : {"Src", "A", "B", "Sink", "__Stopper"}) EXPECT_TRUE(Filter::find(name)) << name;
  EXPECT_FALSE(Filter::find("Lonely")) << "a module without connection is never made";

  // Every module was started, sources and others.
  const std::vector<std::string> started = journal.wait_for(command::shared_start_all().get(), 4);
  // The four Relays are counted; the Stopper is not a Relay and writes nothing to the journal.
  EXPECT_EQ(started.size(), 4u);

  // Successors in index order, then the Stopper; nothing reaches a module twice.
  EXPECT_EQ(Filter::find("Src")->output_signal().num_slots(), 3u);
  // The three slots of Src are A, B and the Stopper. A has Sink and the Stopper, and Sink has the
  // Stopper alone.
  EXPECT_EQ(Filter::find("A")->output_signal().num_slots(), 2u);
  EXPECT_EQ(Filter::find("Sink")->output_signal().num_slots(), 1u);
  const MessagePtr probe(new Probe);
  sources[0]->post(probe);
  std::vector<std::string> reached = journal.wait_for(probe.get(), 4);
  // Filters run on worker threads, so A and B may report in either order; sorting takes that out
  // of the comparison.
  std::sort(reached.begin(), reached.end());
  EXPECT_EQ(reached, (std::vector<std::string>{"A", "B", "Sink", "Src"}));

  // The module table stays for ModuleConfigLock.
  const BuildContext& context = process_build_context();
  EXPECT_EQ(context.modules.at(context.module_index.at("Sink")).filter, Filter::find("Sink"));
  EXPECT_FALSE(context.analyzer);
}

TEST_F(PipelineStartTest, EmptySectionStartsNothing) { EXPECT_TRUE(start("").empty()); }

TEST_F(PipelineStartTest, FactoryErrorsLeaveTheBuilder) {
  // The exception from create_failing passes through create_module and the graph walk to the
  // caller, whereas an unknown class ends the process.
  EXPECT_THROW(start("connect { Src { class Relay }\n Bad { class Failing } }"), std::runtime_error);
}

TEST(AnalyzerSettings, KeysAndDefaults) {
  struct Case {
    const char* config;
    int freeze_treshold;
    int update_frequency;
  };
  // The key is spelt freeze_treshold, so the row with freeze_threshold keeps 500. Spaces around
  // 250 are accepted, while 1.5 and "often" do not convert to int and leave the defaults. In the
  // last row Analyzer sits below stream instead of at the root and is not read.
  const Case cases[] = {
      {"", 500, 2000},
      {"Analyzer", 500, 2000},
      {"Analyzer { freeze_treshold 700\n update_frequency 1000 }", 700, 1000},
      {"Analyzer { update_frequency \" 250 \" }", 500, 250},
      {"Analyzer { freeze_threshold 700 }", 500, 2000},
      {"Analyzer { freeze_treshold 1.5\n update_frequency often }", 500, 2000},
      {"stream { Analyzer { freeze_treshold 700 } }", 500, 2000},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.config);
    boost::property_tree::ptree config;
    boost::property_tree::read_info(in, config);
    const AnalyzerSettings settings = analyzer_settings(config);
    EXPECT_EQ(settings.freeze_treshold, c.freeze_treshold) << c.config;
    EXPECT_EQ(settings.update_frequency, c.update_frequency) << c.config;
  }
}

class PipelineStartDeathTest : public PipelineStartTest {
 protected:
  void SetUp() override {
    // Filters run worker threads; the child must start afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PipelineStartTest::SetUp();
  }
};

TEST_F(PipelineStartDeathTest, UnknownClassEndsTheProcess) {
  // EXPECT_EXIT matches the pattern against the child's standard error, so the logged text has to
  // arrive there. The child also sleeps two seconds in fatal_config_error before it exits.
  EXPECT_EXIT(start("connect { Src { class Relay }\n NoSuchType }"), ::testing::ExitedWithCode(1),
              "Unknown module class: NoSuchType");
}

TEST_F(PipelineStartDeathTest, ModuleWithoutFilterEndsTheProcess) {
  // The lookup succeeds here and the factory returns an empty pointer, so it is connect_modules
  // and not create_module that ends the process.
  EXPECT_EXIT(start("connect { Src { class Relay }\n Thumbs { class CudaThumbnail } }"), ::testing::ExitedWithCode(1),
              "Module Thumbs of class CudaThumbnail creates no filter");
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
