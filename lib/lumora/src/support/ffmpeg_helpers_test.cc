/*
 * Tests the FFmpeg support helpers: error texts, the log callback, codec search, silent buffers,
 * stream handles and the printed listings. The log tests send messages through the callback into a
 * temporary log file and read the records back, while the listing tests capture stdout or stderr.
 * The logger's settings and FFmpeg's log callback belong to the whole process, so a test that
 * depends on them sets them itself. The probe test also needs the ffmpeg command to make its
 * input.
 */
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "support/ffmpeg_error.h"
#include "support/ffmpeg_info.h"
#include "support/ffmpeg_init.h"
#include "support/ffmpeg_utils.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora::ffmpeg {
namespace {

TEST(FFmpegError, TextsAndCategory) {
    EXPECT_EQ(ffmpeg_error_string(AVERROR_EOF), "End of file");
    EXPECT_EQ(ffmpeg_error_string(AVERROR(ENOENT)), "No such file or directory");
    // A code FFmpeg does not know still has to fit the 64-byte buffer with its terminating zero.
    EXPECT_LE(ffmpeg_error_string(-123456789).size(), 63u);
    EXPECT_STREQ(ffmpeg_category().name(), "ffmpeg");
    EXPECT_EQ(ffmpeg_category().message(AVERROR_INVALIDDATA), "Invalid data found when processing input");
    EXPECT_TRUE(is_ffmpeg_category(ffmpeg_category()));
    EXPECT_FALSE(is_ffmpeg_category(boost::system::generic_category()));
    const boost::system::error_code code(AVERROR_EOF, ffmpeg_category());
    EXPECT_EQ(code.message(), "End of file");
    std::ostringstream out;
    out << Error{AVERROR_EOF} << ' ' << AVRational{1, 90000};
    EXPECT_EQ(out.str(), "End of file AVRational(1/90000)");
}

TEST(FFmpegLog, LevelTable) {
    using namespace utility::logger;
    // The last three rows are not among the named levels before them: 1 and 47 lie between two
    // levels and -8 lies below AV_LOG_PANIC. They map to VERBOSE and are not rounded to a
    // neighbour.
    const struct {
        int ffmpeg;
        int logger;
    } cases[] = {
        {AV_LOG_PANIC, ERROR}, {AV_LOG_FATAL, ERROR},  {AV_LOG_ERROR, WARNING},
        {AV_LOG_WARNING, WARNING}, {AV_LOG_INFO, INFO}, {AV_LOG_VERBOSE, NOTICE},
        {AV_LOG_DEBUG, DEBUG}, {AV_LOG_TRACE, VERBOSE}, {1, VERBOSE}, {47, VERBOSE}, {-8, VERBOSE},
    };
    for (const auto& c : cases) EXPECT_EQ(logger_level_of(c.ffmpeg), c.logger) << c.ffmpeg;
}

AVClass make_test_class() {
    AVClass av_class{};
    av_class.class_name = "tester";
    // av_default_item_name returns the class name, which is why the expected prefix reads
    // "tester".
    av_class.item_name = av_default_item_name;
    av_class.version = LIBAVUTIL_VERSION_INT;
    return av_class;
}
const AVClass test_class = make_test_class();

// FFmpeg reads a logging context through a void pointer and takes its first member to be the
// AVClass pointer, so that member must stay first.
struct Context {
    const AVClass* av_class;
};

// Packs the arguments into the va_list the callback takes and calls it directly, so these tests
// work whether or not the callback is installed in FFmpeg.
void log_through(void* context, int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ffmpeg_log_callback(context, level, format, arguments);
    va_end(arguments);
}

class FFmpegLogTest : public ::testing::Test {
protected:
    // Records carry no time, so whole lines can be compared, and the DEBUG threshold lets the
    // debug message through. TearDown turns the time back on for other tests in the process.
    void SetUp() override {
        utility::logger::disable_time();
        utility::logger::reopen(path.c_str());
        utility::logger::set_level("ffmpeg", utility::logger::DEBUG);
    }
    void TearDown() override { utility::logger::enable_time(); }
    std::vector<std::string> records() {
        // The records must be in the file before it is read back.
        utility::logger::flush();
        return utility::testing::read_lines(path);
    }
    // Must be declared before `path`, whose initializer uses it.
    utility::testing::TempDir dir;
    std::string path = dir.file("ffmpeg.log");
    Context context{&test_class};
    Context classless{nullptr};
};

TEST_F(FFmpegLogTest, LinesBecomeRecordsAtMappedLevels) {
    // Makes two records, one for each line with text; the empty line between them leaves none.
    log_through(&context, AV_LOG_INFO, "a\n\nb\n");
    log_through(&context, AV_LOG_INFO, "partial");
    // Its line end sets the line-start flag again, so the "dbg" record after it has the context
    // prefix back.
    log_through(&context, AV_LOG_ERROR, "err %d\n", 5);
    log_through(&context, AV_LOG_DEBUG, "dbg\n");
    // Neither this message nor the next leaves a record, although both have the highest severity:
    // a message without a context or without a class is dropped.
    log_through(nullptr, AV_LOG_PANIC, "no context\n");
    log_through(&classless, AV_LOG_PANIC, "no class\n");
    utility::logger::set_level("ffmpeg", utility::logger::WARNING);
    // AV_LOG_VERBOSE maps to NOTICE, which the WARNING threshold holds back, while the fatal
    // message after it maps to ERROR and passes.
    log_through(&context, AV_LOG_VERBOSE, "filtered\n");
    log_through(&context, AV_LOG_FATAL, "fatal\n");
    const auto lines = records();
    char pointer[32];
    // The prefix holds the context's address, which differs between runs, so the expected text is
    // put together here with the same %p format.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&context));
    const std::string head = "[" + std::to_string(getpid()) + "] [ffmpeg] ";
    const std::string tag = std::string("[tester @ ") + pointer + "] ";
    // "partial" left FFmpeg's line-start flag clear, so the next message
    // carries no context prefix.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         head + "[INFO] " + tag + "a",
                         head + "[INFO] b",  // the prefix starts a message only
                         head + "[WARNING] err 5",
                         head + "[DEBUG] " + tag + "dbg",
                         head + "[ERROR] " + tag + "fatal",
                     }));
}

TEST_F(FFmpegLogTest, InitInstallsTheCallbackOnce) {
    ffmpeg_init();
    ffmpeg_init();
    // Goes through av_log, so a record appears just when ffmpeg_init has put the callback in
    // place. The single record shows that the second call did not make messages appear twice.
    av_log(&context, AV_LOG_WARNING, "through ffmpeg\n");
    const auto lines = records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ffmpeg] [WARNING] [tester @ "), std::string::npos);
}

TEST(FFmpegUtils, FindCodecIteratesDecodersAndEncodersOfAnId) {
    // find_codec keeps its place in the list here. A null state starts at the beginning, and once
    // the end is reached a further call with the same state gives null again.
    void* state = nullptr;
    int found = 0;
    bool decoder = false, encoder = false;
    while (const AVCodec* codec = find_codec(AV_CODEC_ID_MPEG2VIDEO, &state)) {
        EXPECT_EQ(codec->id, AV_CODEC_ID_MPEG2VIDEO);
        decoder |= av_codec_is_decoder(codec) != 0;
        encoder |= av_codec_is_encoder(codec) != 0;
        ++found;
    }
    // At least one decoder and one encoder must share the id, so a search that stopped at the
    // first match would fail here.
    EXPECT_GE(found, 2);
    EXPECT_TRUE(decoder && encoder);
    EXPECT_EQ(find_codec(AV_CODEC_ID_MPEG2VIDEO, &state), nullptr);
}

TEST(FFmpegUtils, SilentSampleBuffers) {
    // The size is samples times channels times bytes per sample, without padding: 10 * 2 * 2 = 40
    // for S16 and 3 * 2 * 4 = 24 for FLTP. Unsigned 8-bit samples rest at their midpoint 0x80, the
    // other formats here at 0.
    const struct {
        AVSampleFormat format;
        int samples, channels, size;
        std::uint8_t silence;
    } cases[] = {
        {AV_SAMPLE_FMT_S16, 10, 2, 40, 0},
        {AV_SAMPLE_FMT_FLTP, 3, 2, 24, 0},
        {AV_SAMPLE_FMT_U8, 5, 1, 5, 0x80},
        {AV_SAMPLE_FMT_U8P, 4, 3, 12, 0x80},
    };
    for (const auto& c : cases) {
        auto [buffer, size] = alloc_audio_samples(c.samples, c.channels, c.format);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(size, c.size);
        for (int i = 0; i < size; ++i) ASSERT_EQ(buffer[i], c.silence) << av_get_sample_fmt_name(c.format);
        // The caller owns the buffer and gives it back through FFmpeg's allocator.
        av_free(buffer);
    }
    EXPECT_THROW(alloc_audio_samples(10, -1, AV_SAMPLE_FMT_S16), std::invalid_argument);
}

TEST(FFmpegUtils, StreamHandleSharesItsContext) {
    std::shared_ptr<AVFormatContext> context(avformat_alloc_context(), free_format_context{});
    ASSERT_NE(avformat_new_stream(context.get(), nullptr), nullptr);
    const auto stream = stream_of(context, 0);
    EXPECT_EQ(stream.get(), context->streams[0]);
    // The handle counts as a second owner of the format context, so the stream stays valid while
    // the handle lives, even after `context` is released.
    EXPECT_EQ(context.use_count(), 2);
    EXPECT_THROW(stream_of(context, 1), std::out_of_range);
}

TEST(FFmpegInfo, BannerNamesEveryLibraryWithPackedVersions) {
    std::ostringstream out;
    print_ffmpeg_versions(out);
    // Expects a version word followed by exactly eight libraries, each with a dotted version and
    // the same version packed into one number.
    const std::regex banner(
        "\\S+( lib(avutil|avcodec|avformat|avdevice|avfilter|swscale|swresample|postproc) "
        "\\d+\\.\\d+\\.\\d+ \\(\\d+\\)){8}");
    EXPECT_TRUE(std::regex_match(out.str(), banner)) << out.str();
    // LIBAVUTIL_VERSION_INT packs major, minor and micro as major * 65536 + minor * 256 + micro,
    // so 1.2.3 would print as "1.2.3 (66051)".
    const std::string avutil = std::to_string(LIBAVUTIL_VERSION_MAJOR) + "." +
                               std::to_string(LIBAVUTIL_VERSION_MINOR) + "." +
                               std::to_string(LIBAVUTIL_VERSION_MICRO) + " (" +
                               std::to_string(LIBAVUTIL_VERSION_INT) + ")";
    EXPECT_NE(out.str().find(" libavutil " + avutil + " libavcodec "), std::string::npos);

    ::testing::internal::CaptureStdout();
    print_ffmpeg_build();
    const std::string build = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(build.rfind("ffmpeg " + out.str() + "\n  configuration: ", 0), 0u);
    EXPECT_EQ(build.back(), '\n');
}

TEST(FFmpegInfo, CodecList) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(list_codecs(), 0);
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("Codecs:\n D..... = Decoding supported\n .E.... = Encoding supported\n", 0), 0u);
    EXPECT_NE(text.find(" -------\n"), std::string::npos);
    // The dots in these patterns match any character, so flags that are not spelled out may differ
    // between FFmpeg builds.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n DEV.L. mpeg2video +MPEG-2 video")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\n D.A.L. aac .*\\(decoders: [^)]*aac [^)]*\\)")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\n DEVI.S rawvideo ")));
    EXPECT_EQ(text.find("_deprecated"), std::string::npos);
    // Video codecs come before audio codecs.
    EXPECT_LT(text.find(" mpeg2video "), text.find(" mp2 "));
}

TEST(FFmpegInfo, FilterList) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(list_filters(), 0);
    const std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("Filters:\n  T.. = Timeline support\n", 0), 0u);
    // The arrow separates input pads from output pads: "|" stands for a source without inputs and
    // "N" for a number of inputs set at run time.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n ... testsrc +\\|->V ")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\n ... amix +N->A ")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\n ... scale +V->V ")));
    EXPECT_TRUE(std::regex_search(text, std::regex("\n T.. hflip")));
}

TEST(FFmpegInfo, ProbeInputDumpsOrExplains) {
    utility::testing::TempDir dir;
    const std::string media = dir.file("tone.wav");
    const std::string command = "ffmpeg -v error -f lavfi -i sine=d=0.1 -y " + media;
    ASSERT_EQ(std::system(command.c_str()), 0);
    // ffmpeg_init may have run earlier in the same process and left its own callback, which would
    // keep the dump off the captured stderr.
    av_log_set_callback(av_log_default_callback);  // the dump is logged without a context
    ::testing::internal::CaptureStderr();
    probe_input(media);
    const std::string dump = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(dump.find("Input #0, wav, from '" + media + "'"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Audio: pcm_s16le"), std::string::npos);

    ::testing::internal::CaptureStderr();
    probe_input(dir.file("missing.ts"));
    // The whole text is compared, so the message must end without a line break and nothing else
    // may reach stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not open input file '" + dir.file("missing.ts") + "'");
}

}  // namespace
}  // namespace zq::vornik::lumora::ffmpeg
