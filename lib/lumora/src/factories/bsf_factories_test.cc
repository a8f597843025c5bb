/*
 * Checks how the bitstream filter factory sorts the keys of a node into a format name, audio
 * filters and video filters. Each case is an INFO text parsed and handed straight to the factory,
 * and the lists are compared in order.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/info_parser.hpp>

#include "builder/module_registry.h"
#include "codec/bs_filters.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"

namespace zq::vornik::lumora {
namespace {

boost::shared_ptr<BSFilters> make(const std::string& text) {
    std::istringstream in(text);
    ptree node;
    boost::property_tree::read_info(in, node);
    const std::string argument, name = "module";
    return boost::dynamic_pointer_cast<BSFilters>(create_BSFilters_module({node, argument, name}));
}

using Names = std::vector<std::string>;

TEST(BsfFactoriesTest, TheThreeFormsOfTheFilterLists) {
    struct Case {
        std::string text;
        std::string format;
        Names audio;
        Names video;
    };
    // Only keys count, so the values "x" and "y" vanish. In the short form even "class" becomes a
    // video filter. A "format" key alone switches the short form off, which leaves both lists
    // empty, and an empty format text is kept instead of becoming "mpegts".
    const std::vector<Case> cases = {
        {"video { h264_mp4toannexb \"\" }", "mpegts", {}, {"h264_mp4toannexb"}},
        {"format mp4\naudio { aac_adtstoasc x\n null y }\nvideo { dump_extra }",
         "mp4",
         {"aac_adtstoasc", "null"},
         {"dump_extra"}},
        {"class BSFilters\nh264_mp4toannexb \"\"", "mpegts", {}, {"class", "h264_mp4toannexb"}},
        {"format flv", "flv", {}, {}},
        {"format \"\"", "", {}, {}},
        {"", "mpegts", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto filters = make(c.text);
        ASSERT_TRUE(filters);
        EXPECT_EQ(filters->format_name(), c.format);
        EXPECT_EQ(filters->audio_filters(), c.audio);
        EXPECT_EQ(filters->video_filters(), c.video);
    }
    EXPECT_EQ(find_module_factory("BSFilters"), &create_BSFilters_module);
}

}  // namespace
}  // namespace zq::vornik::lumora
