#include "source/splice_retime.h"

#include <cstring>
#include <new>
#include <stdexcept>

extern "C" {
#include <libavcodec/packet.h>
}

#include "scte/scte35_names.h"
#include "scte/splice_info_section.h"
#include "utility/logger.h"

namespace zq::vornik::lumora::details {
namespace {

utility::logger::Group log_group("filedemuxer");

// The packet's payload becomes `bytes`, in place when the size is unchanged
// and the buffer is the packet's own, in a new buffer otherwise.
void replace_payload(AVPacket& packet, const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() == static_cast<std::size_t>(packet.size) && av_packet_make_writable(&packet) >= 0) {
        std::memcpy(packet.data, bytes.data(), bytes.size());
        return;
    }
    AVPacket* replacement = av_packet_alloc();
    if (replacement == nullptr || av_new_packet(replacement, static_cast<int>(bytes.size())) < 0) {
        av_packet_free(&replacement);
        throw std::bad_alloc();
    }
    av_packet_copy_props(replacement, &packet);
    replacement->stream_index = packet.stream_index;
    replacement->dts = packet.dts;
    replacement->pts = packet.pts;
    std::memcpy(replacement->data, bytes.data(), bytes.size());
    av_packet_unref(&packet);
    av_packet_move_ref(&packet, replacement);
    av_packet_free(&replacement);
}

}  // namespace

std::optional<std::int64_t> retime_splice_section(AVPacket& packet, std::int64_t offset) {
    try {
        SpliceInfoSection section(packet.data, static_cast<std::size_t>(packet.size));
        if (const auto error = section.decode()) {
            ULOG_WARNING(log_group) << "SCTE error: " << *error;
            return std::nullopt;
        }
        std::uint64_t splice_time = 0;
        if (section.splice_command_type == SpliceInfoSection::kSpliceInsert) {
            splice_time = section.splice_insert.splice_time.pts_time;
        } else if (section.splice_command_type == SpliceInfoSection::kTimeSignal) {
            splice_time = section.time_signal.pts_time;
        } else {
            ULOG_NOTICE(log_group) << "scte35: " << splice_command_type_name(section.splice_command_type) << ", "
                                   << section.to_base64();
            return std::nullopt;
        }
        section.set_pts_time(static_cast<std::uint64_t>(static_cast<std::int64_t>(splice_time) + offset));
        section.encode();
        replace_payload(packet, section.bytes);
        return static_cast<std::int64_t>(splice_time);
    } catch (const std::exception& error) {
        ULOG_WARNING(log_group) << "SCTE exception: " << error.what();
        return std::nullopt;
    }
}

}  // namespace zq::vornik::lumora::details
