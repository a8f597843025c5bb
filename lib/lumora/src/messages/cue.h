#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/stream_info.h"

namespace zq::vornik::lumora::command {

// A timed mark on a stream: an SCTE-35 splice, DTMF tones or a cut.
// Every cue class dispatches as Cue.
class Cue : public Message<Cue, MessageBase>, public FromStream {
public:
    Cue(StreamInfoPtr stream, std::int64_t time, std::int64_t duration, bool out);

    StreamInfoPtr stream() const override { return stream_; }
    // In the stream's time base.
    virtual std::int64_t time() const { return time_; }
    // Break duration in the stream's time base; 0 when none.
    virtual std::int64_t duration() const { return duration_; }
    // True at a break start (leaving the network), false at a return.
    virtual bool out() const { return out_; }
    virtual Bytes data() const = 0;

    void print(std::ostream& out) const override;

protected:
    StreamInfoPtr stream_;
    std::int64_t time_;
    std::int64_t duration_;
    bool out_;
    std::vector<std::uint8_t> bytes_;
};

using CuePtr = boost::intrusive_ptr<const Cue>;

class Scte35Cue : public Cue {
public:
    // The section buffer has exactly section_size bytes; the creator copies
    // the splice_info_section into mutable_section() before sending.
    Scte35Cue(StreamInfoPtr stream, std::int64_t time, std::int64_t duration,
              std::size_t section_size, bool out, bool flag, bool to_playlist,
              const std::vector<std::string>& params);

    Bytes data() const override { return {section_.data(), section_.size()}; }

    std::uint8_t* mutable_section() { return section_.data(); }
    bool flag() const { return flag_; }
    // Whether consumers that rebuild playlist marks pass this cue on.
    bool to_playlist() const { return to_playlist_; }
    const std::vector<std::string>& params() const { return params_; }

private:
    std::vector<std::uint8_t> section_;
    bool flag_;
    bool to_playlist_;
    std::vector<std::string> params_;
};

class DtmfCue : public Cue {
public:
    DtmfCue(StreamInfoPtr stream, std::int64_t time, bool out, std::string digits);

    Bytes data() const override {
        return {reinterpret_cast<const std::uint8_t*>(digits_.data()), digits_.size()};
    }
    const std::string& digits() const { return digits_; }

private:
    std::string digits_;
};

class CutCue : public Cue {
public:
    CutCue(StreamInfoPtr stream, std::int64_t time, bool out);

    Bytes data() const override { return {bytes_.data(), bytes_.size()}; }
};

// Wraps another cue; the payload is copied at construction. Filters derive
// from it to re-time a cue.
class CueDelegate : public Cue {
public:
    explicit CueDelegate(CuePtr wrapped);

    StreamInfoPtr stream() const override { return wrapped_->stream(); }
    std::int64_t time() const override { return wrapped_->time(); }
    std::int64_t duration() const override { return wrapped_->duration(); }
    bool out() const override { return wrapped_->out(); }
    Bytes data() const override { return {bytes_.data(), bytes_.size()}; }

    const CuePtr& wrapped() const { return wrapped_; }

protected:
    CuePtr wrapped_;
};

}  // namespace zq::vornik::lumora::command
