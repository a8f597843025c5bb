/*
 * Pins down the naming rules for rotated outputs and local files. A fixed time makes the table's
 * results exact, while the fresh names use the real clock and so are compared with each other. A
 * temporary directory holds the files they must avoid.
 */
#include "sink/output_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

TEST(OutputNamesTest, RotatedNameGoesBeforeTheFileNamesExtension) {
    const struct {
        const char* uri;
        const char* rotated;
    } cases[] = {
        {"/rec/out.ts", "/rec/out_1700000000.ts"},
        {"file:/rec/out.ts", "file:/rec/out_1700000000.ts"},
        {"/rec/out.tar.ts", "/rec/out.tar_1700000000.ts"},
        {"/rec.d/out", "/rec.d/out_1700000000"},
        {"/rec/out", "/rec/out_1700000000"},
        {"/rec/.hidden", "/rec/.hidden_1700000000"},
        {"out.flv", "out_1700000000.flv"},
    };
    for (const auto& c : cases) EXPECT_EQ(make_rotated_name(c.uri, 1700000000), c.rotated) << c.uri;
}

TEST(OutputNamesTest, FreshNameNeverNamesAnExistingFile) {
    utility::testing::TempDir dir;
    const std::string uri = dir.file("out.ts");
    const std::string first = fresh_rotated_name(uri);
    // Creating the file is what forces the next call off this name if the clock still shows the
    // same second.
    std::ofstream(first) << "x";
    const std::string second = fresh_rotated_name(uri);
    EXPECT_NE(first, second);
    std::ofstream(second) << "x";
    // The "file:" prefix has to be stripped for the disk check; otherwise the first name would
    // look free and could be returned again within the same second.
    const std::string third = fresh_rotated_name("file:" + uri);
    EXPECT_NE(third, "file:" + first);
    EXPECT_NE(third, "file:" + second);
    EXPECT_EQ(third.substr(third.size() - 3), ".ts");
}

TEST(OutputNamesTest, LocalFiles) {
    EXPECT_TRUE(is_local_file("/a"));
    EXPECT_TRUE(is_local_file("file:a.ts"));
    EXPECT_FALSE(is_local_file("file"));
    EXPECT_FALSE(is_local_file("rtmp://host/app"));
    EXPECT_FALSE(is_local_file("udp://127.0.0.1:5000"));
    EXPECT_FALSE(is_local_file("pipe:/tmp/x"));
    EXPECT_FALSE(is_local_file("out.ts"));
}

}  // namespace
}  // namespace zq::vornik::lumora
