#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/thread/thread.hpp>

#include "filter/filter.h"
#include "messages/control.h"

namespace zq::vornik::lumora {

// Reads a file or an inherited descriptor on a thread of its own, from the
// pipeline start on, and sends what each read returns as one chunk; the end
// of input stops the whole pipeline.
class FileReader : public Filter, public Handler<command::StartAll> {
public:
    static constexpr std::size_t kChunkSize = 8192;

    // Opens an existing file read-only; throws utility::OSError, also for a
    // path that does not exist.
    explicit FileReader(const std::string& file_name);
    // Reads an inherited descriptor, which is never closed.
    explicit FileReader(int descriptor);
    // Wakes and joins the reader thread before anything it uses goes away.
    ~FileReader() override;

    void handler(const command::StartAll* message) override;
    void handler(const command::StopAll* message) override;
    using Filter::handler;

    const std::string& source() const { return source_; }
    int descriptor() const { return read_fd_; }

private:
    void read_loop();
    void end_reading();
    void wake_reader();

    int read_fd_;
    std::atomic<bool> stop_{false};
    int owned_fd_;
    std::string source_;
    // Written to make a reader waiting for input look at the stop flag.
    int wake_fd_;
    std::mutex start_mutex_;
    std::unique_ptr<boost::thread> reader_;
};

}  // namespace zq::vornik::lumora
