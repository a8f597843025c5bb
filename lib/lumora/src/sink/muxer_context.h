#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "messages/stream_info.h"

struct AVFormatContext;
struct AVStream;

namespace zq::vornik::lumora {

// One opened FFmpeg output: format context, one output stream per described
// configured stream, metadata and options applied, I/O open and header
// written. It exists fully built or not at all (construction throws
// std::runtime_error, or boost::bad_rational for a zero frame rate). It is
// never reused: a rotation or a reset makes a new one.
class MuxerContext {
public:
    using Descriptions = std::unordered_map<std::string, command::StreamInfoPtr>;
    // (stream name, stream id): the id becomes the output stream's id (an
    // MPEG-TS PID); -1 means the stream's own index.
    using StreamList = std::vector<std::pair<std::string, std::int32_t>>;
    using Options = std::unordered_map<std::string, std::string>;

    MuxerContext(const Descriptions& descriptions, const StreamList& stream_list, const std::string& url,
                 const std::string& format, const std::string& service_name, const std::string& service_provider,
                 const Options& options);
    // Closes the I/O without writing a trailer.
    ~MuxerContext();
    MuxerContext(const MuxerContext&) = delete;
    MuxerContext& operator=(const MuxerContext&) = delete;

    // Writes the trailer (an MP4's index, for one) and flushes the I/O;
    // FFmpeg's result, negative on failure.
    int write_trailer();

    AVFormatContext* format_context() const { return format_context_.get(); }
    // The output stream of a stream name, or null.
    AVStream* stream(const std::string& name) const;

private:
    struct CloseOutput {
        void operator()(AVFormatContext* context) const;
    };

    void add_stream(const std::string& name, std::int32_t id, const command::StreamInfo& description);

    std::unique_ptr<AVFormatContext, CloseOutput> format_context_;
    std::unordered_map<std::string, AVStream*> streams_;
};

}  // namespace zq::vornik::lumora
