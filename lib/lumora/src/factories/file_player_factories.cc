/*
 * Builds a FileDemuxer from its module node, reading every key with a default, so an absent key
 * does not throw. The on/off keys share one helper that also accepts a key standing alone.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "source/file_demuxer.h"

namespace zq::vornik::lumora {
namespace {

// A bare key line switches the flag on; any other text is an on/off word.
bool state_flag(const ptree& node, const std::string& key, bool fallback) {
    const auto text = optional_text(node, key);
    if (!text) return fallback;
    if (text->empty()) return true;
    // The text is not empty here, so unknown words such as "off" or "maybe" give false even when
    // the fallback is true.
    return get_state(node, key).value_or(false);
}

}  // namespace

boost::shared_ptr<Filter> create_FileDemuxer_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const std::string uri = text_or(node, "uri", "");
    // Text that does not convert also gives -1.
    const auto play_count = value_or<std::int32_t>(node, "stream_loop", -1);
    const std::string channel_name = text_or(node, "channel_name", "");
    const bool realtime = state_flag(node, "realtime", true);
    const bool shift = state_flag(node, "shift_ts", false);
    std::vector<std::string> streams;
    if (const auto list = node.get_child_optional("streams")) {
        // Each child's key is the entry; its value is ignored, while order and repeats are kept.
        for (const auto& [key, child] : *list) streams.push_back(key);
    }
    const auto offset = value_or<std::int64_t>(node, "ts_offset", 0);
    const bool wrap = state_flag(node, "wrap_ts", false);
    return boost::make_shared<FileDemuxer>(uri, play_count, realtime, shift, channel_name, offset, wrap,
                                           std::move(streams));
}

}  // namespace zq::vornik::lumora
