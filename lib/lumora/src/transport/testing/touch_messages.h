#pragma once

// Reads every value a downstream filter could read from what a record stream
// reader emitted, so that a value that would throw or crash there does so
// here instead. Used by the reader's fuzz target and its corpus replay.

#include <sstream>

#include "messages/channel.h"
#include "messages/control.h"
#include "messages/gop_slice.h"
#include "messages/media_packet.h"
#include "messages/stream_info.h"

namespace zq::vornik::lumora::testing {

inline void touch_stream(const command::StreamInfo& stream, std::ostream& out) {
    out << stream.codec() << stream.bitrate() << stream.time_base() << stream.name() << stream.extradata().size()
        << stream.metadata().size() << (stream.codec_parameters() != nullptr);
    if (const auto channel = stream.channel()) out << channel->time_base();
    if (const auto* video = dynamic_cast<const command::VideoStreamInfo*>(&stream)) {
        out << video->width() << video->height() << video->fps() << video->aspect() << video->pix_fmt();
    } else if (const auto* audio = dynamic_cast<const command::AudioStreamInfo*>(&stream)) {
        out << audio->freq() << audio->layout() << audio->sample_fmt() << audio->channel_count()
            << audio->bytes_per_sample();
    } else if (const auto* subtitle = dynamic_cast<const command::SubtitleStreamInfo*>(&stream)) {
        out << subtitle->width() << subtitle->height() << subtitle->header().size();
    } else if (const auto* data = dynamic_cast<const command::DataStreamInfo*>(&stream)) {
        out << data->info().size();
    }
    stream.print(out);
}

inline void touch_packet(const command::MediaPacket& packet, std::ostream& out) {
    const auto data = packet.data();
    if (!data.empty()) out << static_cast<int>(data[0]) << static_cast<int>(data[data.size() - 1]);
    out << packet.dts() << packet.pts_offset() << packet.duration() << packet.is_keyframe();
    if (const auto stream = packet.stream()) touch_stream(*stream, out);
    packet.print(out);
}

// Returns a text built from every value read, so that nothing is optimised
// away.
inline std::string touch_message(const MessageBase& message) {
    std::ostringstream out;
    if (const auto* channel = dynamic_cast<const command::Channel*>(&message)) {
        out << channel->start() << channel->time_base() << channel->name();
        channel->print(out);
    } else if (const auto* stream = dynamic_cast<const command::StreamInfo*>(&message)) {
        touch_stream(*stream, out);
    } else if (const auto* packet = dynamic_cast<const command::MediaPacket*>(&message)) {
        touch_packet(*packet, out);
    } else if (const auto* slice = dynamic_cast<const command::GopSlice*>(&message)) {
        out << slice->ts << slice->duration;
        for (const auto& inner : slice->packets) touch_packet(*inner, out);
        slice->print(out);
    } else if (const auto* stop = dynamic_cast<const command::Stop*>(&message)) {
        stop->print(out);
    }
    return out.str();
}

}  // namespace zq::vornik::lumora::testing
