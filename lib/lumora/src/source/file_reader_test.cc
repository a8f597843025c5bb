/*
 * Runs a FileReader on real files and pipes and checks the exact messages it sends. Recorder
 * listens on the reader's output signal and stores each message under a lock, because messages
 * arrive from other threads than the test's. run_until_stop posts the start and gathers chunks
 * until the reader's own StopAll, which needs an input that ends. The last two tests use a pipe
 * that stays open and silent, and drop the reader before taking the final list, so that nothing
 * can be added to it afterwards.
 */
#include "source/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "utility/os_error.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

// Keeps what the reader sends, as it is sent (the pipeline stop included,
// which a filter downstream would pass on rather than keep).
class Recorder {
public:
    explicit Recorder(FileReader& reader) {
        reader.output_signal().connect([this](const MessageBase* message) {
            std::lock_guard lock(mutex_);
            // The signal passes a raw pointer; storing it as a MessagePtr takes a reference that
            // keeps the message alive after the call.
            seen_.emplace_back(message);
            arrived_.notify_all();
        });
    }

    // Returns a copy that may hold more than count messages. There is no timeout, so count must be
    // a number the run is sure to reach.
    std::vector<MessagePtr> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return seen_.size() >= count; });
        return seen_;
    }

    std::vector<MessagePtr> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<MessagePtr> seen_;
};

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The second term keeps blocks from looking alike. i * 7 alone repeats every 256 bytes, so
    // each 8192-byte chunk would be the same and a swapped pair would go unnoticed; with i / 251
    // added, byte 8192 is 32 where byte 0 is 0.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Everything the reader sent after the start, until its stop: the chunk
// sizes and the bytes joined.
struct Received {
    std::vector<std::size_t> sizes;
    std::string bytes;
};

Received run_until_stop(const boost::shared_ptr<FileReader>& reader, Recorder& recorder) {
    reader->post(command::shared_start_all());
    Received received;
    // Looks at one new message per turn, the one at count - 1, so none is skipped or counted
    // twice. The forwarded StartAll matches neither cast and is passed over.
    for (std::size_t count = 1;; ++count) {
        const auto seen = recorder.wait_for(count);
        const MessageBase* last = seen[count - 1].get();
        if (dynamic_cast<const command::StopAll*>(last)) break;
        if (const auto* chunk = dynamic_cast<const command::DumbData*>(last)) {
            const auto data = chunk->data();
            received.sizes.push_back(data.size());
            received.bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        }
    }
    return received;
}

TEST(FileReaderTest, ReadsAFileInChunksThenStopsThePipeline) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    // A chunk holds at most 8192 bytes, so 20000 splits into 8192 + 8192 + 3616. A file of exactly
    // 8192 bytes gives one chunk and no empty one after it, since a read of 0 bytes sends the stop
    // instead.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {1}},
        {8192, {8192}},
        {20000, {8192, 8192, 3616}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        utility::testing::TempDir dir;
        const std::string path = dir.file("input");
        const std::string content = pattern_bytes(c.size);
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the reader opens it.
        std::ofstream(path, std::ios::binary) << content;

        auto reader = boost::make_shared<FileReader>(path);
        auto recorder = std::make_shared<Recorder>(*reader);
        const Received received = run_until_stop(reader, *recorder);
        EXPECT_EQ(received.sizes, c.chunks);
        EXPECT_EQ(received.bytes, content);
        EXPECT_EQ(reader->source(), path);
    }
}

TEST(FileReaderTest, AMissingFileIsAnErrorAndIsNotCreated) {
    utility::testing::TempDir dir;
    const std::string path = dir.file("mistyped");
    try {
        FileReader reader(path);
        FAIL() << "opened a file that does not exist";
    } catch (const utility::OSError& error) {
        EXPECT_EQ(error.errno_value, ENOENT);
        EXPECT_NE(std::string(error.what()).find("Error opening " + path), std::string::npos) << error.what();
    }
    // Opening must not create the file, or a mistyped path would pass for an empty input.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileReaderTest, ReadsAPipeUntilItsWriterCloses) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto reader = boost::make_shared<FileReader>(fds[0]);
    EXPECT_EQ(reader->source(), "<fd=" + std::to_string(fds[0]) + ">");
    auto recorder = std::make_shared<Recorder>(*reader);

    const std::string first = "first piece", second = pattern_bytes(30000);
    // Writes on its own thread because a write to a full pipe blocks until the reader, started
    // further down, drains it. A write may also take part of the data, hence the loop. Closing the
    // write end is what gives the reader its end of input.
    std::thread writer([&] {
        ASSERT_EQ(::write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        std::size_t done = 0;
        while (done < second.size()) {
            const ssize_t n = ::write(fds[1], second.data() + done, second.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    const Received received = run_until_stop(reader, *recorder);
    writer.join();
    EXPECT_EQ(received.bytes, first + second);
    // How the bytes are cut depends on timing: the first piece may come alone or joined to what
    // follows. So the sizes are checked against their limits and not against a fixed list.
    for (const std::size_t size : received.sizes) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, FileReader::kChunkSize);
    }
    reader.reset();
    // An inherited descriptor stays open for its owner.
    EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    ::close(fds[0]);
}

TEST(FileReaderTest, TeardownEndsAReaderWaitingOnASilentInput) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto reader = boost::make_shared<FileReader>(fds[0]);
    auto recorder = std::make_shared<Recorder>(*reader);
    reader->post(command::shared_start_all());
    // The start is forwarded before the reader thread is created, so the teardown may come just
    // before that thread exists or while it waits in poll.
    recorder->wait_for(1);
    // Neither data nor end of input ever comes; the destructor must still
    // return, with the reader thread gone, before the filter's state is.
    reader.reset();
    ::close(fds[1]);
    ::close(fds[0]);
    const auto seen = recorder->seen();
    // Just the forwarded start: a teardown ends the thread without sending a StopAll, which would
    // stop the rest of the pipeline.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(dynamic_cast<const command::StartAll*>(seen[0].get()));
}

TEST(FileReaderTest, APipelineStopEndsReadingWithoutAnotherStop) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto reader = boost::make_shared<FileReader>(fds[0]);
    auto recorder = std::make_shared<Recorder>(*reader);
    reader->post(command::shared_start_all());
    reader->post(command::shared_stop_all());
    // The stop handler sets the stop flag before it passes the message on. Once the second message
    // is here, the loop sees the flag after any wake-up and returns before it reads.
    recorder->wait_for(2);
    // Data written after the stop is not read.
    ASSERT_EQ(::write(fds[1], "late", 4), 4);
    reader.reset();
    const auto seen = recorder->seen();
    // The start and the posted stop, both forwarded. A loop ended by the flag adds no StopAll of
    // its own, unlike one that meets the end of input.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(dynamic_cast<const command::StopAll*>(seen[1].get()));
    ::close(fds[1]);
    ::close(fds[0]);
}

}  // namespace
}  // namespace zq::vornik::lumora
