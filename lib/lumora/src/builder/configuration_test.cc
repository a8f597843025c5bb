/*
 * Exercises the choice between main and cached configuration, the two file formats, and saving,
 * with real files in a temporary directory. The code under test works on process-wide trees, so
 * the fixture resets them before a test and drops the shared build context after it. Most tests
 * write files with file, call load and look at "marker", a value that tells which tree
 * config_in_use points to. The save tests read the written file back and compare it with the tree
 * in memory.
 */
#include "builder/configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/info_parser.hpp>
#include <gtest/gtest.h>

#include "builder/build_context.h"
#include "builder/module_config_lock.h"
#include "utility/logger.h"

namespace zq::vornik::lumora::ovelan {
namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

// Gives a test its own directory and clean global trees. file writes or overwrites a file there
// and returns its full path, which load can take directly.
class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string must be writable; afterwards it
    // holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "lumora-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    config_root.clear();
    cached_config_tree.clear();
    // An earlier test may have left this pointing at the cached tree, and load_cached_config does
    // not move it back.
    config_in_use = &config_root;
  }
  void TearDown() override {
    // The modules of the shared context point into the configuration trees, which the next SetUp
    // clears.
    process_build_context() = BuildContext();
    fs::remove_all(dir_);
  }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the path is returned.
    std::ofstream(path) << content;
    return path;
  }

  void load(const std::string& main_path) {
    // The argument type wants char*, as in argv; the loader only reads the text.
    std::vector<char*> args{const_cast<char*>(main_path.c_str())};
    load_cached_config(args);
  }

  // The default keeps a tree without "marker" from throwing, so the comparison fails with a
  // readable value instead.
  static std::string marker() { return config_in_use->get<std::string>("marker", "<none>"); }

  fs::path dir_;
};

// The main file wins only when both versions are numbers and its own is higher, also below zero:
// -1 beats -2.
TEST_F(ConfigurationTest, CachedVersionMatrix) {
  struct Case {
    std::optional<std::string> main_version;
    std::optional<std::string> cached_version;
    const char* used;
  };
  const Case cases[] = {
      {"3", "2", "main"},          {"3", "3", "cached"},        {"3", "4", "cached"},
      {std::nullopt, std::nullopt, "cached"},
      {"3", std::nullopt, "cached"}, {std::nullopt, "2", "cached"},
      {"3", "two", "cached"},      {" 5 ", "4", "main"},        {"-1", "-2", "main"},
  };
  for (const Case& c : cases) {
    // Each row needs the reset, since a row that chose the cached tree would otherwise decide the
    // next one.
    SetUp();
    const std::string cached = (dir_ / "cached.info").string();
    std::string main = "cached_config \"" + cached + "\"\nmarker main\nstream { }\n";
    // Quoted, so the blanks of " 5 " reach the tree; the conversion to int skips them, and 5 is
    // higher than 4.
    if (c.main_version) main += "version \"" + *c.main_version + "\"\n";
    std::string cached_text = "marker cached\nstream { }\n";
    if (c.cached_version) cached_text += "version \"" + *c.cached_version + "\"\n";
    file("cached.info", cached_text);
    load(file("main.info", main));
    EXPECT_EQ(marker(), c.used) << "main " << c.main_version.value_or("-") << " cached "
                                << c.cached_version.value_or("-");
    TearDown();
  }
}

// The loads share one state, and a load does not return config_in_use to the main tree. The only
// step that selects the cached file therefore has to come last.
TEST_F(ConfigurationTest, UnusableCachedFilesLeaveTheMainConfiguration) {
  const std::string cached = (dir_ / "cached.info").string();
  const std::string main = file("main.info", "cached_config \"" + cached + "\"\nmarker main\nstream { A }\n");
  // Missing.
  load(main);
  EXPECT_EQ(marker(), "main");
  // Neither INFO nor JSON.
  file("cached.info", "{ this is [ not a tree");
  load(main);
  EXPECT_EQ(marker(), "main");
  // Without "stream".
  file("cached.info", "marker cached\n");
  load(main);
  EXPECT_EQ(marker(), "main");
  // An empty "stream" is a pipeline all the same.
  file("cached.info", "marker cached\nstream\n");
  load(main);
  // The check asks whether the key exists, not whether it has children.
  EXPECT_EQ(marker(), "cached");
}

TEST_F(ConfigurationTest, ChoiceIsLogged) {
  const std::string cached = (dir_ / "cached.info").string();
  const std::string main = file("main.info", "cached_config \"" + cached + "\"\nstream { }\n");
  // Returns what one load writes to standard error. The logger is flushed before the capture is
  // read, so that the messages of this load are in it.
  auto log_of_load = [&] {
    ::testing::internal::CaptureStderr();
    load(main);
    utility::logger::flush();
    return ::testing::internal::GetCapturedStderr();
  };
  file("cached.info", "marker cached\n");
  EXPECT_NE(log_of_load().find("No \"stream\" section in cached configuration " + cached), std::string::npos);
  file("cached.info", "stream { }\n");
  EXPECT_NE(log_of_load().find("Reading cached configuration " + cached), std::string::npos);
  file("cached.info", "{ broken");
  EXPECT_NE(log_of_load().find("Error parsing info configuration: "), std::string::npos);
}

// Without the key there is no path to read from or save to, even with a usable "cached.info" lying
// next to the main file.
TEST_F(ConfigurationTest, NoCachedConfigKeyReadsAndWritesNothing) {
  file("cached.info", "marker cached\nstream { }\n");
  load(file("main.info", "marker main\nstream { }\n"));
  EXPECT_EQ(marker(), "main");
  save_cached_config();
  // The two files written above and nothing else, so neither a saved configuration nor a temporary
  // file has appeared.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(ConfigurationTest, JsonAndIncludedFiles) {
  // Read as INFO first, which fails and is logged, then as JSON.
  load(file("main.json", R"({"marker": "json", "stream": {"connect": {"A": "", "B": ""}}})"));
  EXPECT_EQ(marker(), "json");
  EXPECT_EQ(config_in_use->get_child("stream.connect").size(), 2u);

  const std::string part = file("part.info", "connect { A\n B }\n");
  // The directive needs a line of its own. It stands inside the braces, so the chain of the other
  // file becomes a child of "stream".
  load(file("main.info", "marker info\nstream {\n#include \"" + part + "\"\n}\n"));
  EXPECT_EQ(marker(), "info");
  EXPECT_EQ(config_in_use->get_child("stream.connect").size(), 2u);

  std::istringstream json(R"({"marker": "from stream"})");
  ptree tree;
  read_config_file(json, tree);
  EXPECT_EQ(tree.get<std::string>("marker"), "from stream");
}

// The main file is read outside the try block of load_cached_config. For the missing file both
// readers fail to open it; for the bad one both parsers refuse the text, and the JSON error is the
// one thrown.
TEST_F(ConfigurationTest, MainFileErrorsReachTheCaller) {
  EXPECT_ANY_THROW(load((dir_ / "missing.info").string()));
  EXPECT_ANY_THROW(load(file("bad.info", "{ not [ anything")));
}

TEST_F(ConfigurationTest, SaveWritesThePrivateTreeAtomically) {
  const std::string cached = (dir_ / "cached.info").string();
  load(file("main.info", "cached_config \"" + cached + "\"\nversion 2\nstream { connect { A\n B } }\n"));
  config_in_use->put("marker", "saved");
  save_cached_config();

  ptree written;
  boost::property_tree::read_info(cached, written);
  // Compares values, keys and order through the whole tree, so the file must reproduce it exactly.
  EXPECT_EQ(written, *config_in_use);
  EXPECT_FALSE(fs::exists(cached + ".tmp"));
  struct stat info;
  ASSERT_EQ(::stat(cached.c_str(), &info), 0);
  // No file existed before, so the default mode applies; the mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Four blanks per level, as the INFO writer indents.
  std::ifstream in(cached);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // "connect" lies one level below "stream" and gets 4 blanks; A lies two levels below and gets 8.
  EXPECT_NE(text.find("\n    connect\n    {\n        A \"\"\n"), std::string::npos) << text;

  // An operator's stricter mode is kept; a looser one is tightened.
  ASSERT_EQ(::chmod(cached.c_str(), 0400), 0);
  // Works although the old file is read-only, because a rename needs write access to the directory
  // and not to the file it replaces.
  save_cached_config();
  ASSERT_EQ(::stat(cached.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0400u);
  ASSERT_EQ(::chmod(cached.c_str(), 0644), 0);
  // A longer-lived leftover with mode 0666: the save must empty it, set its mode to 0600 and
  // rename it like a new one.
  file("cached.info.tmp", "left over by a crash");
  ASSERT_EQ(::chmod((cached + ".tmp").c_str(), 0666), 0);
  save_cached_config();
  ASSERT_EQ(::stat(cached.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  boost::property_tree::read_info(cached, written);
  EXPECT_EQ(written.get<std::string>("marker"), "saved");
}

// Both failures are only logged. Here the temporary file cannot even be opened, because its
// directory is missing and is not created.
TEST_F(ConfigurationTest, FailedSaveKeepsTheOldFile) {
  const std::string cached = (dir_ / "no-such-dir" / "cached.info").string();
  load(file("main.info", "cached_config \"" + cached + "\"\nstream { }\n"));
  EXPECT_NO_THROW(save_cached_config());
  EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));

  // A directory in the way of the rename: the temporary file stays, the
  // directory is untouched.
  const std::string blocked = (dir_ / "blocked").string();
  fs::create_directory(blocked);
  file("blocked/inside", "x");
  // save_cached_config looks the path up at each call, so changing the key redirects the next
  // save.
  config_in_use->put("cached_config", blocked);
  EXPECT_NO_THROW(save_cached_config());
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_TRUE(fs::exists(blocked + ".tmp"));
}

TEST_F(ConfigurationTest, ModuleConfigLockWritesIntoTheModuleNode) {
  const std::string cached = (dir_ / "cached.info").string();
  load(file("main.info", "cached_config \"" + cached + "\"\n"
                         "stream { connect { Writer { class AACWriter\n segment_count 1 }\n Other } }\n"));
  BuildContext& context = process_build_context();
  // The build must run on the tree in use, not on a copy: module nodes then point into the very
  // tree that save_cached_config writes.
  context.stream = &config_in_use->get_child("stream");
  // Only the module table is wanted here, so the callback does nothing.
  context.build_graph([](ModuleData&, ModuleData&) {});

  {
    // The braces end the lock's life before the next one is made; two live locks in one thread
    // would wait on the same mutex.
    ModuleConfigLock lock("Writer");
    lock.node->put("segment_count", 17);
    save_cached_config();
  }
  {
    ModuleConfigLock lock("NoSuchModule");
    // For an unknown name the lock still offers a node to write to, but the value must reach
    // neither the file nor the tree in use.
    lock.node->put("lost", 1);
    save_cached_config();
  }
  ptree written;
  boost::property_tree::read_info(cached, written);
  EXPECT_EQ(written.get<int>("stream.connect.Writer.segment_count"), 17);
  EXPECT_FALSE(written.get_child_optional("lost"));
  EXPECT_EQ(written, *config_in_use);

  // Changes from several threads all reach the file.
  std::vector<std::thread> threads;
  // Each thread changes the tree and saves it under one lock, so a save contains its own key and
  // those of the threads before it. Whatever the order, the last save holds all eight.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      ModuleConfigLock lock("Writer");
      lock.node->put("key" + std::to_string(i), i);
      save_cached_config();
    });
  }
  // Joined before the file is read, so no save is still running.
  for (std::thread& thread : threads) thread.join();
  boost::property_tree::read_info(cached, written);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(written.get<int>("stream.connect.Writer.key" + std::to_string(i)), i);
}

TEST_F(ConfigurationTest, DefaultThreadParamsAreCopied) {
  ptree params;
  params.put("priority", 5);
  set_default_thread_params(params);
  // Changing the source afterwards must not show in the stored parameters, which still hold 5.
  params.put("priority", 6);
  EXPECT_EQ(default_thread_params_tree.get<int>("priority"), 5);
}

}  // namespace
}  // namespace zq::vornik::lumora::ovelan
