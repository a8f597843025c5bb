/*
 * Checks the factories for file readers, file writers, socket readers and thread queues through
 * the module registry, as a configured type name would reach them. Each test fills a property tree
 * by hand, makes the module and reads its settings back from the concrete class. Files and socket
 * paths live in temporary directories, so the tests leave nothing behind in fixed places.
 */
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <boost/pointer_cast.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "builder/module_registry.h"
#include "filter/thread_runner.h"
#include "sink/file_writer.h"
#include "source/file_reader.h"
#include "source/socket_reader.h"
#include "utility/os_error.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

using boost::property_tree::ptree;

// Looks the factory up by type name, so a missing registration fails the test too. EXPECT does not
// leave the function, hence the separate null check before the call; the empty pointer then trips
// the caller's ASSERT_TRUE.
boost::shared_ptr<Filter> make(const std::string& type, const ptree& node) {
    const ModuleFactory factory = find_module_factory(type);
    EXPECT_NE(factory, nullptr) << type;
    if (factory == nullptr) return {};
    const std::string argument;
    const std::string name = "m";
    return factory(ModuleArgs{node, argument, name});
}

TEST(ByteStreamFactoriesTest, WriterChoosesFileThenDescriptorThenStandardOutput) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        int descriptor;  // -1: the file
    };
    // Spaces around the number are accepted, but "3x" and "three" are not numbers and fall back to
    // descriptor 1. In the last row both keys are present and the file wins.
    const std::vector<Case> cases = {
        {{}, 1},
        {{{"fd", "3"}}, 3},
        {{{"fd", " 3 "}}, 3},
        {{{"fd", "3x"}}, 1},
        {{{"fd", "three"}}, 1},
        {{{"filename", "FILE"}, {"fd", "3"}}, -1},
    };
    for (const Case& c : cases) {
        utility::testing::TempDir dir;
        ptree node;
        // "FILE" is a placeholder: each case gets a new directory, so the real path is not known
        // when the table is written.
        for (const auto& [key, value] : c.keys) node.put(key, value == "FILE" ? dir.file("out") : value);
        const auto writer = boost::dynamic_pointer_cast<FileWriter>(make("FileWriter", node));
        ASSERT_TRUE(writer);
        if (c.descriptor >= 0) {
            EXPECT_EQ(writer->descriptor(), c.descriptor) << node.get("fd", "(none)");
            EXPECT_EQ(writer->target(), "<fd=" + std::to_string(c.descriptor) + ">");
        } else {
            EXPECT_EQ(writer->target(), dir.file("out"));
        }
    }
}

TEST(ByteStreamFactoriesTest, ReaderTakesTheNamedFileOrStandardInput) {
    utility::testing::TempDir dir;
    // The file must exist before the factory runs, because the reader opens it while being made.
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it.
    std::ofstream(dir.file("in")) << "x";
    ptree named;
    named.put("filename", dir.file("in"));
    const auto from_file = boost::dynamic_pointer_cast<FileReader>(make("FileReader", named));
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->source(), dir.file("in"));

    const auto from_stdin = boost::dynamic_pointer_cast<FileReader>(make("FileReader", ptree()));
    ASSERT_TRUE(from_stdin);
    EXPECT_EQ(from_stdin->descriptor(), 0);
    EXPECT_EQ(from_stdin->source(), "<fd=0>");
}

TEST(ByteStreamFactoriesTest, ANamedFileThatCannotBeOpenedLeavesTheFactory) {
    utility::testing::TempDir dir;
    for (const std::string type : {"FileReader", "FileWriter"}) {
        // A "filename" that is present but empty still counts as a named file: it fails to open
        // instead of falling back to a standard stream. The second path fails because its parent
        // directory does not exist.
        for (const std::string path : {std::string(), dir.file("missing/file")}) {
            SCOPED_TRACE(type + " '" + path + "'");
            ptree node;
            node.put("filename", path);
            EXPECT_THROW(make(type, node), utility::OSError);
        }
    }
    // Only the reader is tried on an absent file in an existing directory. A writer can be made on
    // such a path, as the "FILE" case above does.
    ptree missing;
    missing.put("filename", dir.file("absent"));
    EXPECT_THROW(make("FileReader", missing), utility::OSError);
}

TEST(ByteStreamFactoriesTest, ThreadQueueSize) {
    // A null text leaves the key out. Missing or non-numeric text gives 64, while a number below
    // one is raised to 1: "-5" gives a capacity of 1 and does not wrap around to a huge unsigned
    // value.
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {nullptr, 64}, {"many", 64}, {" 10 ", 10}, {"1", 1}, {"0", 1}, {"-5", 1},
    };
    for (const auto& [text, capacity] : cases) {
        SCOPED_TRACE(text ? text : "(absent)");
        ptree node;
        if (text) node.put("qsize", text);
        const auto runner = boost::dynamic_pointer_cast<ThreadRunner>(make("Thread", node));
        ASSERT_TRUE(runner);
        EXPECT_EQ(runner->capacity(), capacity);
    }
}

TEST(ByteStreamFactoriesTest, SocketReaderKeys) {
    utility::testing::TempDir dir;
    // A unix path nobody listens on: the set-up fails quietly, which is all
    // these cases need.
    const std::string nowhere = dir.file("nobody.sock");
    {
        ptree node;
        node.put("address", nowhere);
        const auto reader = boost::dynamic_pointer_cast<SocketReader>(make("SocketReader", node));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->address(), nowhere);
        EXPECT_EQ(reader->bind_address(), "");
        EXPECT_EQ(reader->request(), "");
        // The key is in seconds and the reader reports milliseconds, so the default of 15 shows up
        // as 15000.
        EXPECT_EQ(reader->timeout_ms(), 15000);
        EXPECT_FALSE(reader->alive_after_disconnect());
    }
    // "10s" is not a number, so the default of 15 seconds applies, whereas " 0 " is a valid zero
    // and is kept. For the switch only "1" and "true" turn it on; words such as "yes", "on" or
    // "TRUE" end up at the default, false, and raise no error.
    const std::vector<std::tuple<const char*, const char*, int, bool>> cases = {
        {"3", "1", 3000, true},     {"10s", "true", 15000, true}, {" 0 ", "yes", 0, false},
        {"7", "on", 7000, false},   {"7", "TRUE", 7000, false},   {"7", "enabled", 7000, false},
        {"7", "", 7000, false},     {"7", "0", 7000, false},
    };
    for (const auto& [timeout, alive, milliseconds, on] : cases) {
        SCOPED_TRACE(std::string(timeout) + " / " + alive);
        ptree node;
        node.put("address", nowhere);
        node.put("bind", "unused");
        node.put("request", "/live");
        node.put("timeout", timeout);
        node.put("alive_after_disconnect", alive);
        const auto reader = boost::dynamic_pointer_cast<SocketReader>(make("SocketReader", node));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->bind_address(), "unused");
        EXPECT_EQ(reader->request(), "/live");
        EXPECT_EQ(reader->timeout_ms(), milliseconds);
        EXPECT_EQ(reader->alive_after_disconnect(), on);
    }
}

}  // namespace
}  // namespace zq::vornik::lumora
