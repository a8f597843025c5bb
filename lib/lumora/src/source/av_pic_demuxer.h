#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <boost/weak_ptr.hpp>

#include "filter/filter.h"
#include "messages/control.h"

namespace zq::vornik::lumora {

// Turns one still picture into a video stream: the picture's compressed
// packet, read once, is sent again and again one frame period apart for
// the configured time or without end. Nothing is decoded; the decoder is
// opened only to learn the picture's codec, size and pixel format. Each
// StartAll starts one run on the shared "picdemuxer" pool.
class AVPicDemuxer : public Filter, public Handler<command::StartAll> {
public:
    // time: "inf", or seconds as [[hours:]minutes:]seconds. Throws
    // std::invalid_argument for a frame rate that is not positive.
    AVPicDemuxer(std::string uri, std::int32_t fpsnum, std::int32_t fpsden, std::string time);
    ~AVPicDemuxer() override;

    // FFmpeg options of the opened input; a later value replaces an earlier.
    void set_option(const std::string& key, const std::string& value);

    void handler(const command::StartAll* start) override;

    const std::string& uri() const { return uri_; }
    std::int32_t fpsnum() const { return fpsnum_; }
    std::int32_t fpsden() const { return fpsden_; }
    const std::string& time() const { return time_; }
    const std::unordered_map<std::string, std::string>& options() const { return options_; }

    // Packets one run sends for a time text at a frame rate; 0 is without
    // end. Throws std::invalid_argument or std::out_of_range for a piece
    // that has no leading number or does not fit.
    static std::int64_t packet_count(const std::string& time, std::int32_t fpsnum, std::int32_t fpsden);

private:
    static void worker(boost::weak_ptr<AVPicDemuxer> weak);

    const std::string uri_;
    const std::int32_t fpsnum_;
    const std::int32_t fpsden_;
    const std::string time_;
    std::unordered_map<std::string, std::string> options_;
};

}  // namespace zq::vornik::lumora
