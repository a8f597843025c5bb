/*
 * Checks how configuration text ends up in an AVMuxer. Each test builds a property tree, by hand
 * or from INFO text, passes it to the factory found in the module registry, and reads the result
 * back through the muxer's getters. The cases cover stream number parsing, fallbacks for absent or
 * unreadable values, keys given in full, and the one required key.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/pointer_cast.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "builder/module_registry.h"
#include "sink/av_muxer.h"

namespace zq::vornik::lumora {
namespace {

using boost::property_tree::ptree;

// Goes through the registry, so the name "AVMuxer" is tested along with the factory. The lookup
// uses EXPECT because ASSERT cannot be used in a function that returns a value; callers must check
// for null themselves.
boost::shared_ptr<AVMuxer> make(const ptree& node) {
    const ModuleFactory factory = find_module_factory("AVMuxer");
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr) return {};
    const std::string argument;
    const std::string name = "out";
    return boost::dynamic_pointer_cast<AVMuxer>(factory(ModuleArgs{node, argument, name}));
}

ptree parse(const std::string& info) {
    std::istringstream in(info);
    ptree node;
    boost::property_tree::read_info(in, node);
    return node;
}

TEST(MuxerFactoriesTest, StreamNumbersFromTheirTexts) {
    ptree node;
    node.put("uri", "udp://127.0.0.1:5000");
    ptree streams;
    // The last three give -1: no digits, empty text, and a value too large for an int. " -3" works
    // because stoi skips leading blanks and accepts a sign.
    const char* texts[] = {"0x1A", "0X1a", "0x1G", "0x", "12abc", " -3", "abc", "", "99999999999"};
    for (const char* text : texts) streams.push_back({"s", ptree(text)});
    node.add_child("streams", streams);
    const auto muxer = make(node);
    ASSERT_TRUE(muxer);
    std::vector<std::int32_t> numbers;
    for (const auto& [name, number] : muxer->stream_list()) {
        EXPECT_EQ(name, "s");
        numbers.push_back(number);
    }
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{26, 26, 0, 0, 12, -3, -1, -1, -1}));
}

// Periods are configured in seconds and read back in milliseconds, so 60 becomes 60000. "60s" is
// rejected as a whole instead of being read as 60, which leaves the default 0. A check_context of
// 0 is kept, unlike an error_limit of 0.
TEST(MuxerFactoriesTest, DefaultsAndTolerantNumbers) {
    const struct {
        const char* info;
        std::int32_t rotation_ms;
        std::int32_t check_ms;
        std::int32_t error_limit;
    } cases[] = {
        {"uri udp://127.0.0.1:5000\n", 0, 15000, 10},
        {"uri udp://127.0.0.1:5000\n rotation_period_s 60s\n check_context abc\n error_limit 0\n", 0, 15000, 10},
        {"uri udp://127.0.0.1:5000\n check_context 0\n error_limit -5\n", 0, 0, 10},
        {"uri udp://127.0.0.1:5000\n check_context 3\n error_limit 3\n rotation_period_s 60\n", 60000, 3000, 3},
        {"uri udp://127.0.0.1:5000\n error_limit x\n", 0, 15000, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        const auto muxer = make(parse(c.info));
        ASSERT_TRUE(muxer);
        EXPECT_EQ(muxer->format(), "flv");
        EXPECT_EQ(muxer->service_name(), "Ovelan");
        EXPECT_EQ(muxer->service_provider(), AVMuxer::kDefaultProvider);
        EXPECT_EQ(muxer->rotation_period_ms(), c.rotation_ms);
        EXPECT_EQ(muxer->context_timeout_ms(), c.check_ms);
        EXPECT_EQ(muxer->error_limit(), c.error_limit);
        // No stream list: the first video and the first audio are chosen.
        EXPECT_EQ(muxer->stream_list().size(), 2u);
    }
}

TEST(MuxerFactoriesTest, KeysReachTheMuxer) {
    const auto muxer = make(parse(
        "streams { video 0x100\n audio 257\n }\n service_name news\n service_provider example.org\n"
        "format mpegts\n uri udp://127.0.0.1:5000\n options { mpegts_flags resend_headers\n }\n"));
    ASSERT_TRUE(muxer);
    EXPECT_EQ(muxer->stream_list(), (AVMuxer::StreamList{{"video", 256}, {"audio", 257}}));
    EXPECT_EQ(muxer->service_name(), "news");
    EXPECT_EQ(muxer->service_provider(), "example.org");
    EXPECT_EQ(muxer->format(), "mpegts");
    EXPECT_EQ(muxer->output_uri(), "udp://127.0.0.1:5000");
    EXPECT_EQ(muxer->options().at("mpegts_flags"), "resend_headers");
}

TEST(MuxerFactoriesTest, UriIsRequired) {
    EXPECT_THROW(make(parse("format mpegts\n")), boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace zq::vornik::lumora
