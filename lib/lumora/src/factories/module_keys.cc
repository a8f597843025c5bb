/*
 * Implements the key readers on top of the property tree. They differ in what an absent key, an
 * empty text and a text that does not convert each lead to: a default, no value or an exception.
 */
#include "factories/module_keys.h"

#include <boost/algorithm/string/predicate.hpp>

namespace zq::vornik::lumora {

std::optional<std::string> optional_text(const ptree& node, const std::string& key) {
    if (const auto text = node.get_optional<std::string>(key)) return *text;
    return std::nullopt;
}

void set_from_optional_text(const ptree& node, const std::string& key, std::string& member) {
    if (auto text = optional_text(node, key)) member = std::move(*text);
}

std::string text_or(const ptree& node, const std::string& key, const std::string& fallback) {
    // The fallback is for an absent key only; a present but empty key returns the empty text.
    return node.get<std::string>(key, fallback);
}

std::string required_text(const ptree& node, const std::string& key) {
    return node.get_child(key).get_value<std::string>();
}

bool flag(const ptree& node, const std::string& key, bool fallback) {
    const auto child = node.get_child_optional(key);
    if (!child) return fallback;
    // Tested before converting, because empty text is not a bool and would throw below.
    if (child->data().empty()) return true;
    return child->get_value<bool>();
}

boost::optional<bool> BoolTranslator::get_value(const std::string& text) const {
    if (text.empty()) return boost::none;
    for (const char* word : {"true", "yes", "on", "enabled"})
        if (boost::algorithm::iequals(text, word)) return true;
    // No trimming takes place, so " 1" is false.
    return text == "1";
}

boost::optional<std::string> BoolTranslator::put_value(bool value) const {
    return std::string(value ? "true" : "false");
}

std::optional<bool> get_state(const ptree& node, const std::string& key) {
    const auto child = node.get_child_optional(key);
    if (!child) return std::nullopt;
    // Only empty text fails to convert here, so an unknown word arrives as false, not as nothing.
    if (const auto state = child->get_value_optional<bool>(BoolTranslator())) return *state;
    return std::nullopt;
}

}  // namespace zq::vornik::lumora
