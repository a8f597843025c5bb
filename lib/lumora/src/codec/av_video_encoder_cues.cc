// The cue half of the video encoder: cues become forced key frames with a
// cut mark on the encoder's ".data" stream, and SCTE-35 breaks with
// auto-return get their return scheduled here.

#include <stdexcept>

#include <boost/rational.hpp>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "codec/av_video_encoder.h"
#include "scte/splice_info_section.h"
#include "utility/base64.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("avvencoder");

namespace {

// An in-network splice_insert (event 0x40000000, program splice, pts_time
// 0xFFC6900F, unique_program_id 1, avail 16 of 255) whose event, program
// and time are replaced for each return.
const char kReturnTemplate[] = "/DAgAAAAAAAAAP/wDwVAAAAAf0/+/8aQDwABEP8AAEGk1oI=";

// A cut mark whose duration and payload the encoder fills in.
class EncoderCutCue : public command::CutCue {
public:
    EncoderCutCue(command::StreamInfoPtr stream, std::int64_t time, bool out,
                  std::int64_t duration, const std::vector<std::uint8_t>& payload)
        : CutCue(std::move(stream), time, out) {
        duration_ = duration;
        bytes_ = payload;
    }
};

AVRational av(boost::rational<int> value) { return {value.numerator(), value.denominator()}; }

}  // namespace

void AVVideoEncoder::handler(const command::Cue* cue) {
    SpliceInfoSection section(nullptr, 0);
    const bool scte35 = dynamic_cast<const command::Scte35Cue*>(cue) != nullptr;
    if (scte35) {
        const command::Bytes bytes = cue->data();
        section = SpliceInfoSection(bytes.data(), bytes.size());
        if (const auto error = section.decode()) {
            ULOG_WARNING(log_group) << "SCTE-35 decode: " << *error;
            return;
        }
        if (section.splice_command_type != SpliceInfoSection::kSpliceInsert) return;
    }
    ULOG_NOTICE(log_group) << "Cue: " << *cue;
    // Cue times are kept in the input's time base; before the first
    // description there is none to convert to.
    if (!input_) {
        ULOG_INFO(log_group) << "Cue before any video description dropped";
        return;
    }

    const boost::rational<int> cue_base = cue->stream()->time_base();
    const boost::rational<int> input_base = input_->time_base();
    const std::int64_t time = av_rescale_q(cue->time(), av(cue_base), av(input_base));
    const std::int64_t duration = av_rescale_q(cue->duration(), av(cue_base), av(input_base));

    if (time <= last_timestamp_) {
        const std::int64_t late = last_timestamp_ - time;
        // Throws boost::bad_rational for a time base numerator of 0.
        const boost::rational<int> limit = boost::rational<int>(2) / input_base;
        if (boost::rational_cast<double>(limit) <= static_cast<double>(late)) {
            ULOG_INFO(log_group) << "Cue " << late * boost::rational_cast<double>(input_base)
                                 << "s away from last encoded packet";
            return;
        }
    }

    std::vector<std::uint8_t> payload;
    const command::Bytes data = cue->data();
    if (!data.empty()) {
        // Only an SCTE-35 section can be re-timed; other payloads (DTMF
        // digits) carry no time and stay as they are.
        if (cue_base == input_base || !scte35) {
            payload.assign(data.begin(), data.end());
        } else {
            section.set_break_duration(static_cast<std::uint64_t>(duration));
            section.set_pts_time(static_cast<std::uint64_t>(time));
            ULOG_NOTICE(log_group) << "Replaced scte35 data: " << section.to_base64();
            payload = section.bytes;
        }
    }
    const EncoderCue scheduled{time, duration, cue->out(), payload};
    cues_[time] = scheduled;

    if (duration == 0) return;
    const std::int64_t end = time + duration;
    if (auto existing = cues_.find(end); existing != cues_.end()) {
        existing->second = EncoderCue{end, 0, !cue->out(), {}};
        return;
    }
    if (scte35 && cue->out() && section.splice_insert.break_duration.auto_return)
        schedule_return(scheduled, section);
}

void AVVideoEncoder::schedule_return(const EncoderCue& out_cue,
                                     const SpliceInfoSection& out_section) {
    const std::string source = scte_in_duration_
                                   ? utility::base64_decode(out_section.to_base64())
                                   : utility::base64_decode(kReturnTemplate);
    SpliceInfoSection section(reinterpret_cast<const std::uint8_t*>(source.data()), source.size());
    if (const auto error = section.decode()) {
        ULOG_WARNING(log_group) << "Created SCTE-35 decode: " << *error;
        return;
    }
    section.splice_insert.set_splice_event_id(out_section.splice_insert.splice_event_id);
    section.splice_insert.set_unique_program_id(out_section.splice_insert.unique_program_id);
    if (scte_in_duration_) section.set_auto_return(0);
    section.splice_insert.set_out_of_network_indicator(0);
    section.set_pts_time(out_section.splice_insert.splice_time.pts_time +
                         out_section.splice_insert.break_duration.duration);
    ULOG_NOTICE(log_group) << "Created in_network cue size=" << section.bytes.size() << ", "
                           << section.to_base64();
    const std::int64_t end = out_cue.time + out_cue.duration;
    cues_[end] = EncoderCue{end, 0, !out_cue.out, section.bytes};
}

void AVVideoEncoder::cue_step(std::int64_t timestamp) {
    if (cues_.empty() || cues_.begin()->first > timestamp) return;
    const EncoderCue due = cues_.begin()->second;
    ULOG_NOTICE(log_group) << "New IFrame " << timestamp << " based on cue "
                           << cues_.begin()->first;
    frame_->pict_type = AV_PICTURE_TYPE_I;
    if (frame_->pts != AV_NOPTS_VALUE) cue_pictures_.insert(frame_->pts);

    const MessagePtr mark(
        new EncoderCutCue(data_stream_, timestamp, due.out, due.duration, due.payload));
    ULOG_NOTICE(log_group) << "Cue size=" << due.payload.size() << ", "
                           << utility::base64_encode(due.payload.data(), due.payload.size());
    send(mark);
    cues_.erase(cues_.begin());
}

}  // namespace zq::vornik::lumora
