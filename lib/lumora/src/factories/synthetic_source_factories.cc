/*
 * Makes two sources from configuration nodes: FakeSDI, whose settings are gathered in a struct,
 * and AVPicDemuxer, which takes a uri, a frame rate and a time text. Plain numbers that are absent
 * or unreadable fall back to defaults, while mute lists and chances go through parsers that throw
 * on bad text.
 */
#include <boost/make_shared.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "source/av_pic_demuxer.h"
#include "source/fake_sdi.h"
#include "source/fake_sdi_media.h"

namespace zq::vornik::lumora {

boost::shared_ptr<Filter> create_FakeSDI_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    FakeSdiSettings settings;
    settings.channel_name = text_or(node, "channel_name", "fakesdi");
    settings.time_base_num = value_or<int>(node, "tb_num", 1);
    settings.time_base_den = value_or<int>(node, "tb_den", 1000);
    settings.start_ts = value_or<std::int64_t>(node, "start_ts", 0);
    settings.width = value_or<int>(node, "width", 720);
    settings.height = value_or<int>(node, "height", 576);
    settings.channel_count = value_or<int>(node, "nChan", 2);
    // Just the value 1 switches this on: 2 turns it off, but "yes" is no number and falls back to
    // the default 1, which is on.
    settings.emulate_live = value_or<int>(node, "emulate_live", 1) == 1;
    settings.interlaced = value_or<int>(node, "interlaced", 0) == 1;
    // The parser needs the channel count, so nChan has to be read before this line.
    settings.muted_channels = details::parse_muted_channels(text_or(node, "mute", ""), settings.channel_count);
    settings.stable_for = value_or<int>(node, "stable_for", 0);
    settings.disconnect_chance = details::parse_chance(text_or(node, "disconnect_chance", "0"));
    settings.video_drop_chance = details::parse_chance(text_or(node, "drop_video_chance", "0"));
    settings.audio_drop_chance = details::parse_chance(text_or(node, "drop_audio_chance", "0"));
    settings.subtitle_period = value_or<int>(node, "sub_period", 1);
    settings.subtitle_cycle = details::parse_chance(text_or(node, "sub_cycle", "1"));
    settings.audio_track_count = value_or<int>(node, "num_a_tracks", 1);
    return boost::make_shared<FakeSDI>(std::move(settings));
}

boost::shared_ptr<Filter> create_PicDemuxer_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const int fpsnum = value_or<int>(node, "fpsnum", 25);
    const int fpsden = value_or<int>(node, "fpsden", 1);
    std::string time = text_or(node, "time", "inf");
    // Throws when uri is missing, before a demuxer is made.
    std::string uri = required_text(node, "uri");
    auto demuxer = boost::make_shared<AVPicDemuxer>(std::move(uri), fpsnum, fpsden, std::move(time));
    pass_options(node, *demuxer);
    return demuxer;
}

}  // namespace zq::vornik::lumora
