/*
 * Builds the kinds of cue and prints them through one shared routine. Cue::print calls the virtual
 * getters instead of reading the fields, so a class derived from CueDelegate that overrides time()
 * is printed with its new time.
 */
#include "messages/cue.h"

#include <ostream>

#include "messages/stream_print.h"

namespace zq::vornik::lumora::command {

Cue::Cue(StreamInfoPtr stream, std::int64_t time, std::int64_t duration, bool out)
    : stream_(std::move(stream)), time_(time), duration_(duration), out_(out) {}

void Cue::print(std::ostream& out) const {
    const StreamInfoPtr info = stream();
    const auto tb = details::time_base_of(info);
    const std::int64_t at = time();
    const std::int64_t length = duration();
    // These settings stay on the stream after the call.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(3);
    // The parameter out hides the method of the same name, hence this->out().
    out << "cue(time=" << at << '[' << details::seconds_of(at, tb) << "] duration=" << length << '['
        << details::seconds_of(length, tb) << "] out=" << (this->out() ? 1 : 0)
        << " size=" << data().size() << ' ';
    details::print_stream(out, info);
    out << ')';
}

// The section starts as section_size zero bytes, and data() covers them all even before they are
// filled in.
Scte35Cue::Scte35Cue(StreamInfoPtr stream, std::int64_t time, std::int64_t duration,
                     std::size_t section_size, bool out, bool flag, bool to_playlist,
                     const std::vector<std::string>& params)
    : Cue(std::move(stream), time, duration, out),
      section_(section_size),
      flag_(flag),
      to_playlist_(to_playlist),
      params_(params) {}

DtmfCue::DtmfCue(StreamInfoPtr stream, std::int64_t time, bool out, std::string digits)
    : Cue(std::move(stream), time, 0, out), digits_(std::move(digits)) {}

// Nothing fills bytes_, so a cut has an empty payload and prints size=0.
CutCue::CutCue(StreamInfoPtr stream, std::int64_t time, bool out)
    : Cue(std::move(stream), time, 0, out) {}

// The base is built before wrapped_, so the pointer is still valid for these getters and is moved
// from only afterwards.
CueDelegate::CueDelegate(CuePtr wrapped)
    : Cue(wrapped->stream(), wrapped->time(), wrapped->duration(), wrapped->out()),
      wrapped_(std::move(wrapped)) {
    const Bytes payload = wrapped_->data();
    bytes_.assign(payload.begin(), payload.end());
}

}  // namespace zq::vornik::lumora::command
