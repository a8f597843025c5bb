/*
 * Checks the demuxer factories through the registry: each test writes a module node as INFO text,
 * looks the factory up by type name and inspects the settings of the filter it returns. The
 * helpers chain from text to tree to filter to concrete class. The cases concentrate on where the
 * types read the same key differently, and on which exception each kind of bad configuration
 * raises.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "builder/module_registry.h"
#include "source/av_demuxer.h"
#include "source/meta_demuxer.h"

namespace zq::vornik::lumora {
namespace {

using boost::property_tree::ptree;

// In INFO text a line's first word becomes a key and the rest its value, so a bare line inside
// braces becomes a child with empty text.
ptree parse(const std::string& info) {
    std::istringstream in(info);
    ptree node;
    boost::property_tree::read_info(in, node);
    return node;
}

boost::shared_ptr<Filter> make(const std::string& type, const std::string& info) {
    const ModuleFactory factory = find_module_factory(type);
    EXPECT_NE(factory, nullptr) << type;
    // A fatal gtest assertion cannot be used in a function that returns a value, so the failure is
    // recorded above and an empty pointer goes back.
    if (factory == nullptr) return {};
    // Named locals outlive the factory call, so the arguments stay valid whether ModuleArgs copies
    // them or refers to them.
    const ptree node = parse(info);
    const std::string argument;
    const std::string name = "src";
    return factory(ModuleArgs{node, argument, name});
}

boost::shared_ptr<MetaDemuxer> meta(const std::string& type, const std::string& info) {
    // Gives null when the filter is of another class, which is why callers assert the pointer
    // before using it.
    return boost::dynamic_pointer_cast<MetaDemuxer>(make(type, info));
}

// Repeats are deliberate: program 2 appears twice and collapses in the set, while the second
// probesize replaces the first.
TEST(DemuxerFactoriesTest, DemuxerReadsTheFullSettings) {
    const auto demuxer = meta("Demuxer",
                              "channel_name tv\n shift_ts yes\n timeout 5\n uri { a.ts\n b.ts\n }\n loop on\n"
                              "streamname \"{{name}}-{{#}}\"\n realtime 1\n programs { 1\n 2\n 2\n }\n"
                              "options { probesize 100\n probesize 200\n headers x\n }\n");
    ASSERT_TRUE(demuxer);
    const DemuxerSettings& s = demuxer->settings();
    EXPECT_EQ(demuxer->uris(), (std::vector<std::string>{"a.ts", "b.ts"}));
    EXPECT_EQ(s.uri, "a.ts");
    EXPECT_EQ(s.channel_name, std::optional<std::string>("tv"));
    EXPECT_TRUE(s.shift);
    EXPECT_EQ(s.timeout_ms, 5000);
    EXPECT_TRUE(s.loop);
    EXPECT_TRUE(s.realtime);
    EXPECT_EQ(s.stream_name_template, "{{name}}-{{#}}");
    EXPECT_EQ(s.programs, (std::unordered_set<std::int32_t>{1, 2}));
    EXPECT_EQ(demuxer->options(), (std::map<std::string, std::string>{{"headers", "x"}, {"probesize", "200"}}));
}

TEST(DemuxerFactoriesTest, DefaultsAndTheTextFormsOfEachType) {
    struct Case {
        const char* type;
        const char* info;
        bool loop;
        bool shift;
        std::int32_t timeout_ms;
        std::vector<std::string> uris;
        std::unordered_set<std::int32_t> programs;
    };
    // "loop on" is true for Demuxer but false for MetaDemuxer, which wants "1", "yes" or "true".
    // The time-outs cover text that does not convert (0), a value held at the limit, and a type
    // that does not read the key (0).
    const Case cases[] = {
        {"Demuxer", "uri in.ts\n", false, false, 0, {"in.ts"}, {}},
        {"Demuxer", "uri in.ts\n loop on\n shift_ts TRUE\n timeout 5s\n programs { 12abc\n }\n", true, false, 0,
         {"in.ts"}, {12}},
        {"Demuxer", "uri in.ts\n shift_ts 1\n timeout 3000000\n", false, false, 2147483000, {"in.ts"}, {}},
        {"MetaDemuxer", "uri { x.ts\n }\n loop on\n shift_ts true\n timeout 5\n", false, true, 0, {"x.ts"}, {}},
        {"MetaDemuxer", "uri { x.ts\n }\n loop 1\n realtime yes\n", true, false, 0, {"x.ts"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ": " + c.info);
        const auto demuxer = meta(c.type, c.info);
        ASSERT_TRUE(demuxer);
        EXPECT_EQ(demuxer->settings().loop, c.loop);
        EXPECT_EQ(demuxer->settings().shift, c.shift);
        EXPECT_EQ(demuxer->settings().timeout_ms, c.timeout_ms);
        // Holds for the last row too, because the MetaDemuxer factory does not read "realtime".
        EXPECT_FALSE(demuxer->settings().realtime);
        EXPECT_EQ(demuxer->uris(), c.uris);
        EXPECT_EQ(demuxer->settings().programs, c.programs);
        // An absent channel name still sets one: the empty text.
        EXPECT_EQ(demuxer->settings().channel_name, std::optional<std::string>(""));
        EXPECT_EQ(demuxer->settings().stream_name_template, "{{name}}.{{type}}.{{#}}");
    }
}

TEST(DemuxerFactoriesTest, SimpleDemuxerIsABareDemuxer) {
    const auto demuxer = boost::dynamic_pointer_cast<AVDemuxer>(
        make("SimpleDemuxer", "uri in.ts\n channel_name tv\n timeout 5\n options { probesize 100\n }\n"));
    ASSERT_TRUE(demuxer);
    EXPECT_EQ(demuxer->uri(), "in.ts");
    EXPECT_EQ(demuxer->channel_name(), "tv");
    // The node says 5, but this factory does not read "timeout", so the default stays.
    EXPECT_EQ(demuxer->timeout_ms(), 0);
    EXPECT_EQ(demuxer->options().at("probesize"), "100");
    // No channel name: the channel is named by the uri.
    const auto unnamed = boost::dynamic_pointer_cast<AVDemuxer>(make("SimpleDemuxer", "uri { a.ts\n }\n"));
    ASSERT_TRUE(unnamed);
    // The block form leaves the uri node's own text empty, and this factory reads only that text.
    EXPECT_EQ(unnamed->uri(), "");
}

TEST(DemuxerFactoriesTest, ConfigurationErrors) {
    EXPECT_THROW(make("Demuxer", "loop on\n"), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(make("MetaDemuxer", "loop on\n"), boost::property_tree::ptree_bad_path);
    // A plain uri value has no child keys, so taking the first list entry throws.
    EXPECT_THROW(make("MetaDemuxer", "uri in.ts\n"), std::out_of_range);
    EXPECT_THROW(make("Demuxer", "uri in.ts\n programs { abc\n }\n"), std::invalid_argument);
    // The digits are valid but exceed int, so std::stoi reports a range error rather than a bad
    // argument.
    EXPECT_THROW(make("Demuxer", "uri in.ts\n programs { 99999999999\n }\n"), std::out_of_range);
    EXPECT_THROW(make("SimpleDemuxer", "uri in.ts\n programs { 12abc\n }\n"), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace zq::vornik::lumora
