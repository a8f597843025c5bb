/*
 * Checks that failed hardware device requests throw the expected text and leave nothing in the
 * cache. Each test makes the same request twice and then counts log lines, since the log shows
 * whether the second call tried to create a device or used a stored one. The fixture sends the log
 * to a temporary file.
 */
#include "support/hw_device_context.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

// No accelerator here: only the failure paths can run.
class HwDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Log time is switched off for the test and back on in TearDown, as the setting outlives
        // the fixture.
        utility::logger::disable_time();
        utility::logger::reopen(path.c_str());
        utility::logger::set_level("ffmpeg", utility::logger::INFO);
    }
    void TearDown() override { utility::logger::enable_time(); }
    int count(const std::string& text) {
        // Buffered records must reach the file before it is read.
        utility::logger::flush();
        int n = 0;
        for (const auto& line : utility::testing::read_lines(path)) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string error_of(const std::string& type, const std::string& device) {
        try {
            get_hw_device_context(type, device);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        // Returned when nothing was thrown, so a missing exception shows up as a text mismatch.
        return "no error";
    }
    // Declared before path, whose initialiser uses it.
    utility::testing::TempDir dir;
    std::string path = dir.file("hw.log");
};

TEST_F(HwDeviceTest, UnknownTypeThrowsAndCachesNothing) {
    EXPECT_EQ(error_of("nosuchaccel", ""), "Can't find HWDevice for hwaccel nosuchaccel");
    EXPECT_EQ(error_of("nosuchaccel", ""), "Can't find HWDevice for hwaccel nosuchaccel");
    EXPECT_EQ(count("[ffmpeg] [INFO] Create new HWDeviceContext nosuchaccel"), 2);
    EXPECT_EQ(count("[ffmpeg] [WARNING] Can't find HWDevice type nosuchaccel"), 2);
    EXPECT_EQ(count("Use stored HWDeviceContext"), 0);
}

TEST_F(HwDeviceTest, FailedCreationIsRetriedOnTheNextRequest) {
    // A path inside the fresh temporary directory that is not created, so opening it as a device
    // fails.
    const std::string missing = dir.file("renderD999");
    const std::string first = error_of("vaapi", missing);
    // Only the start and the closing bracket are fixed here; the text between them comes from
    // FFmpeg's error.
    EXPECT_EQ(first.rfind("Can't create HWDeviceContext vaapi (", 0), 0u) << first;
    EXPECT_EQ(first.back(), ')');
    EXPECT_EQ(error_of("vaapi", missing), first);
    EXPECT_EQ(count("[ffmpeg] [INFO] Create new HWDeviceContext vaapi"), 2);
    EXPECT_EQ(count("[ffmpeg] [WARNING] Can't create HWDeviceContext type vaapi ("), 2);
}

}  // namespace
}  // namespace zq::vornik::lumora
