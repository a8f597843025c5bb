#pragma once

#include <string>

namespace zq::vornik::lumora {

// Whether an output name asks for a named pipe ("pipe:" and a path).
bool is_pipe_url(const std::string& name);

// An output named pipe (FIFO) by path, with a write descriptor opened on
// first use. The FIFO outlives the object. Errors are std::runtime_error
// after a WARNING record; the object stays usable, so get_fd() may simply
// be called again later.
class OutputFile {
public:
    // Makes sure a FIFO exists at the path, replacing anything else there.
    // The FIFO is readable and writable by its owner and group only.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens non-blocking: without a reader this fails at once.
    int get_fd();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = 0;
};

}  // namespace zq::vornik::lumora
