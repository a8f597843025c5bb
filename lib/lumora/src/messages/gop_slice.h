#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "messages/cue.h"
#include "messages/media_packet.h"
#include "messages/message.h"

namespace zq::vornik::lumora::command {

// One group of pictures cut across every stream of a channel: the packets
// from one common key-frame time up to the next, with the group's start and
// length as exact fractions of seconds. Producers fill the fields before they
// send the slice; once sent it is shared read-only, and a filter that needs
// other values builds a new slice.
class GopSlice : public Message<GopSlice, MessageBase> {
public:
    void print(std::ostream& out) const override;

    // Decode-time order across all streams, video first at equal time. The
    // packets keep their own timestamps in their own streams' time bases.
    std::vector<MediaPacketPtr> packets;
    // Start on the channel's clock, in seconds.
    boost::rational<std::int64_t> ts{0, 1};
    // From the first key frame to the next slice's first key frame, in seconds.
    boost::rational<std::int64_t> duration{0, 1};
    // The cue the slice was cut on, when has_cue is set.
    CuePtr cue;
    // The timestamps do not continue those of the previous slice.
    bool discontinuity = false;
    // With has_cue: a break starts at the slice's start (true) or the return
    // from a break falls at its end (false).
    bool cue_out = false;
    bool has_cue = false;
};

using GopSlicePtr = boost::intrusive_ptr<const GopSlice>;

}  // namespace zq::vornik::lumora::command
