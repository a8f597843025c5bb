#include <boost/make_shared.hpp>

#include "codec/bs_filters.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"

namespace zq::vornik::lumora {

// The filter names are the keys of the "audio" and "video" children. A
// module with none of "format", "audio" and "video" is the short form:
// every key of its node names a video filter.
boost::shared_ptr<Filter> create_BSFilters_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const std::optional<std::string> format = optional_text(node, "format");
    const auto audio = node.get_child_optional("audio");
    const auto video = node.get_child_optional("video");
    auto filters = boost::make_shared<BSFilters>(format ? *format : std::string("mpegts"));
    if (audio)
        for (const auto& [name, child] : *audio) filters->add_audio_filter(name);
    if (video)
        for (const auto& [name, child] : *video) filters->add_video_filter(name);
    if (!audio && !video && !format)
        for (const auto& [name, child] : node) filters->add_video_filter(name);
    return filters;
}

}  // namespace zq::vornik::lumora
