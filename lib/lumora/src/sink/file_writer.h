#pragma once

#include <string>

#include "filter/filter.h"
#include "messages/control.h"

namespace zq::vornik::lumora {

// Writes the bytes of every chunk it receives to a file or to an inherited
// descriptor; chunks are not passed on.
class FileWriter : public Filter, public Handler<command::DumbData> {
public:
    // Opens (creating or truncating) the file; throws utility::OSError.
    explicit FileWriter(const std::string& file_name);
    // Writes an inherited descriptor, which is never closed.
    explicit FileWriter(int descriptor);
    ~FileWriter() override;

    void handler(const command::DumbData* chunk) override;
    using Filter::handler;

    // The path, or "<fd=N>" for an inherited descriptor.
    const std::string& target() const { return target_; }
    int descriptor() const { return write_fd_; }

private:
    int write_fd_;
    int owned_fd_;
    std::string target_;
};

}  // namespace zq::vornik::lumora
