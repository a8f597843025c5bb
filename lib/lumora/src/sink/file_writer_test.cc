/*
 * Runs FileWriter against real files, a pipe and /dev/full. The cases that write call handler
 * directly on the test thread, with no queue between, so the bytes are out, or the error is
 * thrown, by the time the call returns. Contents are then read back and errors are checked for
 * both their errno and the text naming the target.
 */
#include "sink/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "source/byte_chunk.h"
#include "utility/os_error.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

// The chunk is freed with its last pointer. A temporary made in a handler call lives until that
// full expression ends, which is enough because handler keeps nothing.
boost::intrusive_ptr<ByteChunk> chunk_of(const std::string& text) {
    boost::intrusive_ptr<ByteChunk> chunk(new ByteChunk(text.size()));
    std::copy(text.begin(), text.end(), chunk->bytes.begin());
    return chunk;
}

TEST(FileWriterTest, ReplacesWhatTheFileHeldBefore) {
    utility::testing::TempDir dir;
    const std::string path = dir.file("out");
    // The old content is longer than the 13 bytes written below, so without truncation 87 old
    // bytes would remain at the end.
    std::ofstream(path, std::ios::binary) << std::string(100, 'o');
    {
        FileWriter writer(path);
        writer.handler(chunk_of("0123456789").get());
        writer.handler(chunk_of("").get());
        writer.handler(chunk_of("abc").get());
    }
    EXPECT_EQ(utility::testing::read_file(path), "0123456789abc");
}

TEST(FileWriterTest, CreatesAMissingFileWithMode0644) {
    utility::testing::TempDir dir;
    const std::string path = dir.file("new");
    // The usual mask 022 would turn a mode of 0666 into 0644 as well; with no mask the file shows
    // exactly the mode passed to open.
    const mode_t old_mask = ::umask(0);
    { FileWriter writer(path); }
    ::umask(old_mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The 200000 bytes far exceed the requested pipe capacity, so handler meets short writes and
// EAGAIN and must continue from the right offset.
TEST(FileWriterTest, WritesAWholeChunkThroughADescriptorThatTakesPartsOfIt) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string expected(200000, '\0');
    // The period 253 does not divide 4096, so a lost or repeated block shifts the pattern: offset
    // 4096 holds 48, not 0.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 253);

    std::string drained;
    // The reader has to run beside the writer: handler retries EAGAIN without limit and would
    // never return on a full pipe.
    std::thread drainer([&] {
        char buffer[1000];
        while (drained.size() < expected.size()) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) drained.append(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN) break;
        }
    });
    {
        FileWriter writer(fds[1]);
        EXPECT_EQ(writer.target(), "<fd=" + std::to_string(fds[1]) + ">");
        writer.handler(chunk_of(expected).get());
    }
    drainer.join();
    EXPECT_EQ(drained, expected);
    // The inherited descriptor is left open.
    EXPECT_NE(::fcntl(fds[1], F_GETFD), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(FileWriterTest, AFailedWriteNamesItsTarget) {
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    struct Case {
        std::string label;
        std::unique_ptr<FileWriter> writer;
        std::string target;
    };
    std::vector<Case> cases;
    cases.push_back({"path", std::make_unique<FileWriter>(std::string("/dev/full")), "/dev/full"});
    cases.push_back({"descriptor", std::make_unique<FileWriter>(full), "<fd=" + std::to_string(full) + ">"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.writer->handler(chunk_of("x").get());
            FAIL() << "a write to a full device succeeded";
        } catch (const utility::OSError& error) {
            EXPECT_EQ(error.errno_value, ENOSPC);
            EXPECT_NE(std::string(error.what()).find("Error writing to " + c.target), std::string::npos)
                << error.what();
        }
    }
    cases.clear();
    ::close(full);
}

TEST(FileWriterTest, AFileThatCannotBeOpenedIsReported) {
    utility::testing::TempDir dir;
    // O_CREAT makes only the last path component, so the missing parent directories give ENOENT.
    const std::string path = dir.file("no/such/dir");
    try {
        FileWriter writer(path);
        FAIL() << "opened " << path;
    } catch (const utility::OSError& error) {
        EXPECT_EQ(error.errno_value, ENOENT);
        EXPECT_NE(std::string(error.what()).find("Error opening " + path), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace zq::vornik::lumora
