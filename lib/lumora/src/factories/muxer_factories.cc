/*
 * Builds an AVMuxer from a configuration node. A missing uri throws before the muxer exists, while
 * the other keys have fallbacks. The stream list keeps the node's order and repeated names, with
 * each text turned into a number. Options and the error limit are applied to the finished muxer,
 * which is returned as a Filter.
 */
#include <cstdint>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "sink/av_muxer.h"

namespace zq::vornik::lumora {

namespace {

// "0x1A" (hexadecimal digits only after the prefix) in base 16, anything
// else by its leading decimal number; -1 when no number can be read.
std::int32_t stream_number(const std::string& text) {
    try {
        // "0x1G" fails the digit check and goes to stoi, which stops at the x and gives 0.
        if (text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) &&
            text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
            const long long value = std::stoll(text, nullptr, 16);
            if (value > INT32_MAX) return -1;
            return static_cast<std::int32_t>(value);
        }
        return std::stoi(text);
    } catch (const std::logic_error&) {
        // stoi and stoll report both missing digits and overflow with classes derived from
        // logic_error.
        return -1;
    }
}

}  // namespace

boost::shared_ptr<Filter> create_AVMuxer_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    AVMuxer::StreamList streams;
    if (const auto children = node.get_child_optional("streams")) {
        for (const auto& [name, child] : *children) streams.emplace_back(name, stream_number(child.data()));
    }
    const std::string service_name = text_or(node, "service_name", "Ovelan");
    const std::string service_provider = text_or(node, "service_provider", AVMuxer::kDefaultProvider);
    const auto rotation_period_s = value_or<std::int32_t>(node, "rotation_period_s", 0);
    const auto check_context_s = value_or<std::int32_t>(node, "check_context", 15);
    const std::string format = text_or(node, "format", "flv");
    const std::string uri = required_text(node, "uri");

    auto muxer = boost::make_shared<AVMuxer>(uri, service_name, service_provider, streams, format,
                                             rotation_period_s, check_context_s);
    pass_options(node, *muxer);
    // A zero, negative or unreadable limit leaves the muxer's own in force.
    if (const auto limit = node.get_optional<std::int32_t>("error_limit"); limit && *limit > 0) {
        muxer->set_error_limit(*limit);
    }
    return muxer;
}

}  // namespace zq::vornik::lumora
