/*
 * Keeps a decoded picture alive as a message: the constructor clones the AVFrame, which shares the
 * picture buffers by reference, and the destructor frees the clone.
 */
#include "messages/media_frame.h"

#include <new>
#include <ostream>

extern "C" {
#include <libavutil/frame.h>
}

#include "messages/stream_print.h"

namespace zq::vornik::lumora::command {

MediaFrame::MediaFrame(StreamInfoPtr stream, const AVFrame* frame)
    : stream_(std::move(stream)), frame_(av_frame_clone(frame)) {
    if (!frame_) throw std::bad_alloc();
}

MediaFrame::~MediaFrame() { av_frame_free(&frame_); }

std::int64_t MediaFrame::pts() const { return frame_->pts; }

void MediaFrame::print(std::ostream& out) const {
    const StreamInfoPtr info = stream();
    const auto tb = details::time_base_of(info);
    // Fixed notation with three decimals applies to the pts. Unsetting it later leaves the
    // precision at 3, so a duration of 3600 at 1/90000 prints as 0.04, not 0.040.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(3);
    out << "frame(pts=" << frame_->pts << '[' << details::seconds_of(frame_->pts, tb) << "] ";
    out.unsetf(std::ios::floatfield);
    if (const std::int64_t length = frame_->pkt_duration; length != 0)
        out << "duration=" << length << '[' << details::seconds_of(length, tb) << "] ";
    out << ' ';
    details::print_stream(out, info);
    out << ')';
}

}  // namespace zq::vornik::lumora::command
