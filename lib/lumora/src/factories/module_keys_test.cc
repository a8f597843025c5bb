/*
 * Pins down how each key reader treats absent, empty, well-formed and malformed text. Most tests
 * run a table of texts through one reader on a node holding a single key, and print the text in
 * quotes on failure so that blanks show. The last test uses a small recording type in place of a
 * filter.
 */
#include "factories/module_keys.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zq::vornik::lumora {
namespace {

ptree node_with(const std::string& key, const std::string& text) {
    ptree node;
    // put() reads dots in a key as path separators, so the keys passed in must have none to become
    // direct children.
    node.put(key, text);
    return node;
}

TEST(ModuleKeysTest, NumbersWithDefaultTakeTheDefaultForTextThatDoesNotConvert) {
    // White space around a number is allowed, but nothing else may be left over: "12abc" leaves
    // "abc", "0x10" leaves "x10" and "1.5" leaves ".5". The last text exceeds int. All of these
    // give 10.
    const std::pair<const char*, int> cases[] = {
        {"12", 12}, {" 12 ", 12}, {"-3", -3}, {"abc", 10},        {"12abc", 10},
        {"", 10},   {"0x10", 10}, {"1.5", 10}, {"99999999999", 10},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(value_or<int>(node_with("errors_threshold", text), "errors_threshold", 10),
                  expected)
            << '"' << text << '"';
    EXPECT_EQ(value_or<int>(ptree(), "errors_threshold", 10), 10);
}

TEST(ModuleKeysTest, BooleansWithDefaultConvertOnlyTheStreamForms) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},     {"0", false},   {"true", true},  {" false ", false},
        {"TRUE", false}, {"yes", false}, {"2", false},    {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(value_or<bool>(node_with("k", text), "k", false), expected) << '"' << text << '"';
    // With a false default, a failed conversion looks the same as a converted false. A true
    // default shows that "on" does not convert and falls back.
    EXPECT_TRUE(value_or<bool>(node_with("k", "on"), "k", true));
}

TEST(ModuleKeysTest, FlagIsOnWhenItStandsAloneAndRejectsOtherWords) {
    EXPECT_FALSE(flag(ptree(), "pass_frames", false));
    EXPECT_TRUE(flag(ptree(), "reuse_hw_context", true));
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"1", true}, {" true ", true}, {"0", false}, {"false", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(flag(node_with("pass_frames", text), "pass_frames", !expected), expected)
            << '"' << text << '"';

    for (const char* text : {"yes", "on", "2", "TRUE"}) {
        try {
            flag(node_with("pass_frames", text), "pass_frames", false);
            // Reached only when flag() did not throw, which is itself the failure.
            ADD_FAILURE() << "no error for " << text;
        } catch (const boost::property_tree::ptree_bad_data& error) {
            // rfind with start position 0 matches only at the beginning, so this is a prefix test;
            // the rest of the message is left open.
            EXPECT_EQ(std::string(error.what()).rfind("conversion of data to type", 0), 0u)
                << error.what();
        }
    }
}

TEST(ModuleKeysTest, RequiredReadersNameTheMissingKey) {
    try {
        required_text(ptree(), "codec");
        ADD_FAILURE() << "no error";
    } catch (const boost::property_tree::ptree_bad_path& error) {
        EXPECT_STREQ(error.what(), "No such node (codec)");
    }
    // A present key with empty text satisfies the reader, and the next check shows that blanks in
    // text are kept.
    EXPECT_EQ(required_text(node_with("codec", ""), "codec"), "");
    EXPECT_EQ(required_text(node_with("codec", " libx264 "), "codec"), " libx264 ");

    EXPECT_THROW(required_value<int>(ptree(), "port"), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(required_value<int>(node_with("port", "80x"), "port"),
                 boost::property_tree::ptree_bad_data);
    EXPECT_EQ(required_value<int>(node_with("port", "80"), "port"), 80);
}

TEST(ModuleKeysTest, OptionalTextOverwritesOnlyWhenPresent) {
    // The same variable runs through all three steps: an absent key leaves it alone, an empty one
    // clears it and a filled one replaces it.
    std::string member = "filter-name";
    set_from_optional_text(ptree(), "output", member);
    EXPECT_EQ(member, "filter-name");
    set_from_optional_text(node_with("output", ""), "output", member);
    EXPECT_EQ(member, "");
    set_from_optional_text(node_with("output", "video"), "output", member);
    EXPECT_EQ(member, "video");

    EXPECT_EQ(optional_text(ptree(), "input"), std::nullopt);
    EXPECT_EQ(text_or(ptree(), "codec", "x"), "x");
    EXPECT_EQ(text_or(node_with("codec", ""), "codec", "x"), "");
}

TEST(ModuleKeysTest, StatesFollowTheOnOffWords) {
    // Nothing and false are distinct results: only empty text or an absent key gives nothing. " 1"
    // is false because "1" must match exactly, while the words match in any letter case.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"", std::nullopt}, {"true", true},   {"YES", true},   {"On", true},
        {"enabled", true},  {"1", true},      {" 1", false},   {"0", false},
        {"false", false},   {"off", false},   {"disabled", false}, {"2", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(get_state(node_with("state", text), "state"), expected) << '"' << text << '"';
    EXPECT_EQ(get_state(ptree(), "state"), std::nullopt);
}

// Stands in for a filter, as pass_options is a template that needs only set_option. A vector keeps
// both order and repeats, which a map would lose.
struct OptionRecorder {
    void set_option(const std::string& key, const std::string& value) {
        seen.emplace_back(key, value);
    }
    std::vector<std::pair<std::string, std::string>> seen;
};

TEST(ModuleKeysTest, OptionsPassDirectChildrenInDocumentOrder) {
    ptree node;
    ptree& options = node.put_child("options", ptree());
    // push_back appends even when the key exists; put() would overwrite the first "preset" and
    // hide the repeat.
    options.push_back({"preset", ptree("fast")});
    // This option has both its own text and a child; only "outer" may arrive, not "hidden".
    ptree nested("outer");
    nested.put("inner", "hidden");
    options.push_back({"x264-params", nested});
    options.push_back({"preset", ptree("slow")});
    options.push_back({"language", ptree("")});

    OptionRecorder recorder;
    pass_options(node, recorder);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"preset", "fast"}, {"x264-params", "outer"}, {"preset", "slow"}, {"language", ""}};
    EXPECT_EQ(recorder.seen, expected);

    OptionRecorder untouched;
    pass_options(node_with("codec", "libx264"), untouched);
    EXPECT_TRUE(untouched.seen.empty());
}

}  // namespace
}  // namespace zq::vornik::lumora
