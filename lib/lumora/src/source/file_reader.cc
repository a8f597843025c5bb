#include "source/file_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "source/byte_chunk.h"
#include "source/descriptor_io.h"
#include "utility/logger.h"
#include "utility/os_error.h"

namespace zq::vornik::lumora {
namespace {

utility::logger::Group log_group("filereader");

using utility::logger::Key;

int make_wake_fd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw utility::OSError(errno, "Error creating the reader's wake-up descriptor");
    return fd;
}

}  // namespace

// No O_CREAT: a mistyped path must fail here, not read as an empty input
// that stops the pipeline at once and leaves a stray file behind.
FileReader::FileReader(const std::string& file_name)
    : read_fd_(details::open_retrying(file_name, O_RDONLY | O_CLOEXEC)),
      owned_fd_(read_fd_),
      source_(file_name),
      wake_fd_(-1) {
    try {
        wake_fd_ = make_wake_fd();
    } catch (...) {
        ::close(owned_fd_);
        throw;
    }
}

FileReader::FileReader(int descriptor)
    : read_fd_(descriptor), owned_fd_(-1), source_(details::descriptor_name(descriptor)), wake_fd_(make_wake_fd()) {}

FileReader::~FileReader() {
    stop_ = true;
    wake_reader();
    std::unique_ptr<boost::thread> reader;
    {
        std::lock_guard lock(start_mutex_);
        reader = std::move(reader_);
    }
    if (reader && reader->get_id() != boost::this_thread::get_id()) reader->join();
    if (reader && reader->joinable()) reader->detach();
    stop_worker();
    if (owned_fd_ >= 0) ::close(owned_fd_);
    ::close(wake_fd_);
}

void FileReader::handler(const command::StartAll* message) {
    send(MessagePtr(message));
    // The pipeline posts one start per run; a second reader on the same
    // descriptor would interleave its chunks with the first one's.
    std::lock_guard lock(start_mutex_);
    if (reader_ || stop_) return;
    reader_ = std::make_unique<boost::thread>([this] { read_loop(); });
}

void FileReader::handler(const command::StopAll* message) {
    stop_ = true;
    wake_reader();
    Filter::handler(message);
}

void FileReader::wake_reader() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
}

void FileReader::end_reading() {
    stop_ = true;
    send(MessagePtr(new command::StopAll));
}

void FileReader::read_loop() {
    while (!stop_) {
        // Waiting in poll rather than in read lets a stop or the destructor
        // end the thread while the input is silent (a pipe, a terminal).
        pollfd waits[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            const int error = errno;
            ULOG_ERROR(log_group) << "Error waiting for " << source_ << ": " << std::strerror(error);
            end_reading();
            return;
        }
        if (stop_) return;
        if (waits[0].revents == 0) continue;

        boost::intrusive_ptr<ByteChunk> chunk(new ByteChunk(kChunkSize));
        const ssize_t count = ::read(read_fd_, chunk->bytes.data(), kChunkSize);
        if (count == 0) {
            end_reading();
            return;
        }
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            const int error = errno;
            ULOG_ERROR(log_group) << "Error reading " << source_ << ": " << std::strerror(error)
                                  << Key("errno") << error;
            end_reading();
            return;
        }
        ULOG_DEBUG(log_group) << "read " << count << "b of data";
        chunk->bytes.resize(static_cast<std::size_t>(count));
        send(chunk);
    }
}

}  // namespace zq::vornik::lumora
