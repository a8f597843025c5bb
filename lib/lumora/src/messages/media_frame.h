/*
 * Declares the message that carries one decoded picture together with the stream it belongs to.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "messages/stream_info.h"

// A forward declaration is enough for the pointers here and spares includers the FFmpeg headers.
struct AVFrame;

namespace zq::vornik::lumora::command {

// One decoded picture; holds its own reference to the frame's data.
class MediaFrame : public Message<MediaFrame, MessageBase>, public FromStream {
public:
    MediaFrame(StreamInfoPtr stream, const AVFrame* frame);
    ~MediaFrame() override;

    StreamInfoPtr stream() const override { return stream_; }

    // The pointer is borrowed: it is valid while the message lives and must not be freed.
    AVFrame* frame() const { return frame_; }
    std::int64_t pts() const;

    void print(std::ostream& out) const override;

private:
    StreamInfoPtr stream_;
    AVFrame* frame_;
};

using MediaFramePtr = boost::intrusive_ptr<const MediaFrame>;

}  // namespace zq::vornik::lumora::command
