/*
 * Produces the frames of a synthetic source, paced at 25 per second when live output is emulated.
 * The loop copies the settings, builds pictures and tones once, announces the channel and its
 * streams, then turns each frame number k into video, audio and sometimes subtitle packets stamped
 * from the source's timestamps. The source is locked anew for each frame and let go before the
 * wait; a failed lock ends the loop. run wraps this so that a return or a std::exception also
 * lowers the source's generator count.
 */
#include "source/fake_sdi_generator.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "messages/media_packet_impl.h"
#include "source/fake_sdi.h"
#include "source/fake_sdi_media.h"
#include "support/channel_layout.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("fakesdi");

namespace {

std::int64_t wall_clock_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A subtitle record built here until a packet takes it over; the packet
// then is its one owner and frees it.
struct SubtitleRecord {
    // Starts zeroed, so the destructor can run at any stage of building: null pointers and a zero
    // num_rects leave nothing to visit.
    AVSubtitle record{};
    ~SubtitleRecord() { avsubtitle_free(&record); }
};

command::MediaPacketPtr make_subtitle_packet(const command::SubtitleStreamInfoPtr& stream, std::int64_t ts,
                                             std::int32_t duration_ms, boost::rational<int> time_base,
                                             AVRational av_time_base) {
    const std::string now = boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time());
    const std::string text = details::subtitle_event(ts, duration_ms, time_base, now);
    const std::int64_t pts_us = av_rescale_q(ts, av_time_base, {1, 1000000});

    SubtitleRecord made;
    AVSubtitle& record = made.record;
    record.format = 1;
    record.start_display_time = 0;
    record.end_display_time = static_cast<std::uint32_t>(duration_ms);
    record.pts = pts_us;
    record.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    if (!record.rects) throw std::bad_alloc();
    record.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    if (!record.rects[0]) throw std::bad_alloc();
    // Raised only once rects[0] exists, because avsubtitle_free dereferences as many rectangles as
    // this count says.
    record.num_rects = 1;
    record.rects[0]->type = SUBTITLE_ASS;
    record.rects[0]->ass = av_strdup(text.c_str());
    if (!record.rects[0]->ass) throw std::bad_alloc();

    boost::intrusive_ptr<command::SubtitlePacket> packet(
        new command::SubtitlePacket(stream, sizeof(AVSubtitle), pts_us));
    // A shallow copy: record and packet share the rects pointer until the reset below, without
    // which the destructor of made would free what the packet uses.
    std::memcpy(packet->mutable_data(), &record, sizeof(AVSubtitle));
    // The packet now holds the rectangles; the builder lets go of them.
    record = AVSubtitle{};
    return packet;
}

}  // namespace

// no_interruption is declared before ended and so outlives it. That matters because the lock in
// ~Ended may become the last strong reference, and the source would then be destroyed on this
// thread.
void FakeSdiGenerator::run() {
    // The pool interrupts its workers at exit; a source destroyed here must
    // still join its own worker thread rather than be cut off in the middle.
    boost::this_thread::disable_interruption no_interruption;
    // The count is taken by the start handler before the task is queued.
    struct Ended {
        boost::weak_ptr<FakeSDI> source;
        ~Ended() {
            if (const auto self = source.lock()) self->generator_ended();
        }
    } ended{source_};
    try {
        loop();
    } catch (const std::exception& error) {
        ULOG_ERROR(log_group) << "generator stopped: " << error.what();
    }
}

void FakeSdiGenerator::loop() {
    // Each draw lies in [0, 1): 2147483648 gives 0.5. A chance of 0 therefore never fires and a
    // chance of 1 always does. The seed is in whole seconds, so generators started within the same
    // second draw the same sequence.
    std::mt19937 random(static_cast<std::uint32_t>(std::time(nullptr)));
    const auto draw = [&random] { return random() * (1.0 / 4294967296.0); };

    FakeSdiSettings settings;
    std::int32_t subtitle_duration = 0;
    {
        const auto self = source_.lock();
        if (!self) return;
        settings = self->settings();
        subtitle_duration = self->subtitle_duration_ms();
    }
    const int frame_size = av_image_get_buffer_size(AV_PIX_FMT_UYVY422, settings.width, settings.height, 1);
    const boost::rational<int> time_base(settings.time_base_num, settings.time_base_den);
    const AVRational av_time_base{settings.time_base_num, settings.time_base_den};

    const command::ChannelPtr channel(new command::ChannelImpl(settings.channel_name));
    const command::VideoStreamInfoPtr video(new command::VideoStreamInfoImpl(
        channel, "video", "", static_cast<std::uint32_t>(frame_size) * 25, time_base, "", settings.width,
        settings.height, {25, 1}, {5, 4}, AV_PIX_FMT_UYVY422));
    std::vector<command::AudioStreamInfoPtr> audio;
    for (int track = 0; track < settings.audio_track_count; ++track)
        audio.emplace_back(new command::AudioStreamInfoImpl(
            channel, "audio#" + std::to_string(track), "", static_cast<std::uint32_t>(settings.channel_count) * 96000,
            time_base, "", 48000, default_channel_layout(settings.channel_count), AV_SAMPLE_FMT_S16));
    const command::SubtitleStreamInfoPtr subtitles(new command::SubtitleStreamInfoImpl(
        channel, "subtitle", "ass", 0, time_base, "", 0, 0, details::fake_sdi_ass_header(), {{"language", "rus"}}));

    const std::vector<std::string> set_a = details::make_picture_set(settings.width, settings.height, true,
                                                                     settings.interlaced);
    const std::vector<std::string> set_b = details::make_picture_set(settings.width, settings.height, false,
                                                                     settings.interlaced);
    std::vector<std::pair<std::string, std::string>> tones;
    for (int track = 0; track < settings.audio_track_count; ++track) {
        // Track 0 gets 500 and 600, track 1 gets 700 and 800, so no two tracks share a tone.
        const int low = 500 + 200 * track;
        tones.emplace_back(details::make_tone(low, settings.channel_count, settings.muted_channels),
                           details::make_tone(low + 100, settings.channel_count, settings.muted_channels));
    }
    // One frame lasts 1/25 s, which is 1920 samples at 48000 Hz, or 3840 bytes of S16 per channel;
    // two channels make 7680.
    const std::size_t audio_bytes = static_cast<std::size_t>(settings.channel_count) * 3840;
    const std::int64_t subtitle_frames = static_cast<std::int64_t>(settings.subtitle_period) * 25;

    {
        const auto self = source_.lock();
        if (!self) return;
        self->send(channel);
        self->send(video);
        for (const auto& track : audio) self->send(track);
        self->send(subtitles);
    }

    std::int64_t due = wall_clock_us();
    bool stable = true;
    const std::vector<std::string>* pictures = &set_a;
    for (std::int64_t k = 0;; ++k) {
        auto self = source_.lock();
        if (!self) return;
        // One snapshot stamps the whole frame, so an HTTP change made meanwhile shows from the
        // next frame on.
        const auto [video_ts, audio_ts] = self->get_ts();

        // The division gives whole seconds and the comparison is strict: stable_for 0 still yields
        // 25 fault-free frames, and 10 allows faults from k = 275.
        const bool faulty = !stable || k / 25 > settings.stable_for;
        bool send_video = true;
        bool send_audio = true;
        if (faulty) {
            if (stable) {
                ULOG_NOTICE(log_group) << "unstable after " << settings.stable_for << " seconds";
                stable = false;
            }
            // Leaving here skips shift_ts, so the timestamps stay at the frame that was not sent.
            if (draw() < settings.disconnect_chance) {
                ULOG_ERROR(log_group) << "disconnected";
                return;
            }
            if (draw() < settings.video_drop_chance) {
                ULOG_NOTICE(log_group) << "video packet dropped";
                send_video = false;
            }
        }
        // Runs at k = 0 too, so frames 0 to 24 show set_b and 25 to 49 set_a. It stands outside
        // the send_video test to keep that rhythm through dropped frames.
        if (k % 25 == 0) pictures = pictures == &set_a ? &set_b : &set_a;
        if (send_video) {
            boost::intrusive_ptr<command::MediaPacketImpl> picture(
                new command::MediaPacketImpl(video, frame_size, video_ts, true, 0));
            const std::string& bytes = (*pictures)[k % 25];
            std::copy(bytes.begin(), bytes.end(), picture->mutable_data());
            self->send(picture);
        }
        // One draw decides for all tracks of the frame; during the stable phase nothing is drawn.
        if (faulty && draw() < settings.audio_drop_chance) {
            ULOG_NOTICE(log_group) << "audio packet dropped";
            send_audio = false;
        }
        if (send_audio) {
            for (std::size_t track = 0; track < audio.size(); ++track) {
                boost::intrusive_ptr<command::MediaPacketImpl> sound(
                    new command::MediaPacketImpl(audio[track], audio_bytes, audio_ts, true, 0));
                // Samples are copied in only on frames where the picture set changes: the lower
                // tone with set_b, the higher with set_a.
                const std::string* tone = k % 50 == 0 ? &tones[track].first
                                          : k % 50 == 25 ? &tones[track].second
                                                         : nullptr;
                if (tone) std::copy(tone->begin(), tone->end(), sound->mutable_data());
                self->send(sound);
            }
        }
        if (k % subtitle_frames == 0)
            self->send(make_subtitle_packet(subtitles, video_ts, subtitle_duration, time_base, av_time_base));
        // Advances after dropped packets as well, so a drop leaves a gap in the timestamps.
        self->shift_ts();
        // Not held while waiting, so the source can go at any time.
        self.reset();

        if (settings.emulate_live) {
            // due moves in fixed 40 ms steps from the start, not from now, so lateness does not
            // add up. The wait after frame k ends at start + k * 40 ms, and after a stall frames
            // follow without sleeping until they catch up.
            const std::int64_t now = wall_clock_us();
            if (due >= now) {
                std::this_thread::sleep_for(std::chrono::microseconds(due - now));
            } else {
                ULOG_ERROR(log_group) << "packet late for " << (now - due) / 1000 << "ms";
            }
            due += 40000;
        }
    }
}

}  // namespace zq::vornik::lumora
