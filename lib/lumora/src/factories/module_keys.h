#pragma once

// The readers with which every module factory reads its module's keys, so
// that one key form behaves the same in every configuration type. All keys
// are direct children of the module node; conversions are those of the
// property tree (classic stream reading: white space around a value is
// allowed, anything else left over fails).

#include <optional>
#include <string>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

namespace zq::vornik::lumora {

using boost::property_tree::ptree;

// The key's text, the empty text included; nothing when the key is absent.
std::optional<std::string> optional_text(const ptree& node, const std::string& key);

// Overwrites `member` with the key's text when the key is present.
void set_from_optional_text(const ptree& node, const std::string& key, std::string& member);

std::string text_or(const ptree& node, const std::string& key, const std::string& fallback);

// Throws ptree_bad_path "No such node (key)" when the key is absent.
std::string required_text(const ptree& node, const std::string& key);

// A number or bool with a default: an absent key or text that does not
// convert gives the default, silently.
template <typename T>
T value_or(const ptree& node, const std::string& key, const T& fallback) {
    return node.get<T>(key, fallback);
}

// Throws ptree_bad_path when absent and ptree_bad_data ("conversion of data
// to type ...") when the text does not convert.
template <typename T>
T required_value(const ptree& node, const std::string& key) {
    return node.get<T>(key);
}

// A switch that may stand alone: absent gives the default, present with an
// empty text gives true, any other text must convert to a bool ("0", "1",
// "true", "false") or ptree_bad_data is thrown.
bool flag(const ptree& node, const std::string& key, bool fallback);

// The on/off conversion of module keys: empty text gives nothing; "true",
// "yes", "on" or "enabled" in any letter case, or exactly "1", give true;
// every other text gives false.
struct BoolTranslator {
    using internal_type = std::string;
    using external_type = bool;
    boost::optional<bool> get_value(const std::string& text) const;
    boost::optional<std::string> put_value(bool value) const;
};

// An on/off key through BoolTranslator; nothing when absent or empty.
std::optional<bool> get_state(const ptree& node, const std::string& key);

// Hands every direct child of the node's "options" child, in document
// order, to filter.set_option(key, text). Grandchildren are not looked at;
// repeated keys arrive once per occurrence.
template <typename FilterT>
void pass_options(const ptree& node, FilterT& filter) {
    const auto options = node.get_child_optional("options");
    if (!options) return;
    for (const auto& [key, child] : *options) filter.set_option(key, child.data());
}

}  // namespace zq::vornik::lumora
