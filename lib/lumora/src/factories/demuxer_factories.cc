/*
 * Builds demuxer filters from a module's property-tree node. Each factory starts a DemuxerSettings
 * from a uri, overwrites its fields from the node's keys, and then constructs a MetaDemuxer over a
 * list of uris or an AVDemuxer over one. The factories read some keys by different rules, so the
 * same text can give different settings under another type name. Bad configuration leaves a
 * factory as an exception from the property tree, the number conversion or the vector access.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "source/av_demuxer.h"
#include "source/meta_demuxer.h"

namespace zq::vornik::lumora {

namespace {

// "yes" and "true" exactly; "1", "on" or "TRUE" are off.
bool yes_or_true(const std::string& text) { return text == "yes" || text == "true"; }

// The text form of "loop" for the types that do not read it as a state.
bool loop_text(const ptree& node) {
    // An absent key reads as empty text, so it is off; "on" is off here too, though get_state
    // would take it.
    const std::string text = text_or(node, "loop", "");
    return text == "1" || yes_or_true(text);
}

// Every child key of "programs", read by std::stoi: leading digits count.
void read_programs_stoi(const ptree& node, DemuxerSettings& settings) {
    const auto programs = node.get_child_optional("programs");
    if (!programs) return;
    // The number is the child's key, not its value. Text without leading digits or beyond int
    // throws; repeats collapse in the set.
    for (const auto& item : *programs) settings.programs.insert(std::stoi(item.first));
}

std::vector<std::string> child_keys(const ptree& node) {
    std::vector<std::string> keys;
    for (const auto& child : node) {
        // Only named children count; order and repeats are kept.
        if (!child.first.empty()) keys.push_back(child.first);
    }
    return keys;
}

// A time-out in seconds as milliseconds; a value past the field's range is
// held at its largest.
std::int32_t timeout_ms(const ptree& node) {
    // Text that does not convert, such as "5s", counts as absent and gives 0.
    const auto seconds = node.get_optional<std::int32_t>("timeout");
    if (!seconds) return 0;
    constexpr std::int32_t kLargest = INT32_MAX / 1000;
    // Tested before multiplying, since signed overflow is undefined: 3000000 exceeds 2147483, so
    // the result is 2147483000.
    if (*seconds > kLargest) return kLargest * 1000;
    if (*seconds < 0) return 0;
    return *seconds * 1000;
}

}  // namespace

boost::shared_ptr<Filter> create_Demuxer_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const std::string channel_name = text_or(node, "channel_name", "");
    const bool shift = yes_or_true(text_or(node, "shift_ts", "no"));
    const std::int32_t timeout = timeout_ms(node);
    const ptree& uri = node.get_child("uri");
    std::vector<std::string> uris = child_keys(uri);
    // The single form "uri in.ts" has no children, so its own text becomes the one entry and
    // front() below has an element.
    if (uris.empty()) uris.push_back(uri.data());

    DemuxerSettings settings(uris.front());
    settings.loop = get_state(node, "loop").value_or(false);
    settings.channel_name = channel_name;
    settings.shift = shift;
    // The fallback is the value the constructor just set, so an absent key keeps the default
    // template.
    settings.stream_name_template = text_or(node, "streamname", settings.stream_name_template);
    settings.timeout_ms = timeout;
    settings.realtime = get_state(node, "realtime").value_or(false);
    read_programs_stoi(node, settings);

    auto demuxer = boost::make_shared<MetaDemuxer>(settings, uris);
    pass_options(node, *demuxer);
    return demuxer;
}

boost::shared_ptr<Filter> create_MetaDemuxer_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const bool loop = loop_text(node);
    const std::string channel_name = text_or(node, "channel_name", "");
    const bool shift = yes_or_true(text_or(node, "shift_ts", "no"));
    const std::vector<std::string> uris = child_keys(node.get_child("uri"));

    // Only the block form of "uri" fills the list; a plain value leaves it empty and at(0) throws
    // std::out_of_range.
    DemuxerSettings settings(uris.at(0));
    settings.loop = loop;
    settings.channel_name = channel_name;
    settings.shift = shift;
    settings.stream_name_template = text_or(node, "streamname", settings.stream_name_template);
    read_programs_stoi(node, settings);
    return boost::make_shared<MetaDemuxer>(settings, uris);
}

boost::shared_ptr<Filter> create_SimpleDemuxer_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const bool loop = loop_text(node);
    const std::string channel_name = text_or(node, "channel_name", "");
    const bool shift = yes_or_true(text_or(node, "shift_ts", "no"));

    DemuxerSettings settings(text_or(node, "uri", ""));
    settings.loop = loop;
    settings.channel_name = channel_name;
    settings.shift = shift;
    settings.stream_name_template = text_or(node, "streamname", settings.stream_name_template);
    if (const auto programs = node.get_child_optional("programs")) {
        // Unlike std::stoi, lexical_cast wants the whole key to be a number: "12abc" throws.
        for (const auto& item : *programs) settings.programs.insert(boost::lexical_cast<std::int32_t>(item.first));
    }
    auto demuxer = boost::make_shared<AVDemuxer>(settings);
    pass_options(node, *demuxer);
    return demuxer;
}

}  // namespace zq::vornik::lumora
