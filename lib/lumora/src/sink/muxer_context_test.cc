/*
 * Checks how a muxer context is built, finished and refused, with real FFmpeg output going into a
 * temporary directory. Small factories make stream descriptions by hand, and the fixture turns
 * these into a context. One test inspects the resulting streams and the log; the others expect
 * construction to throw and check the exception, by its text or by its type.
 */
#include "sink/muxer_context.h"

#include <gtest/gtest.h>

#include <boost/rational.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "messages/stream_info_impl.h"
#include "utility/logger.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

command::ChannelPtr channel() { return new command::ChannelImpl("c"); }

command::StreamInfoPtr video(const std::string& name, boost::rational<int> fps, const std::string& codec = "mpeg2video") {
    return new command::VideoStreamInfoImpl(channel(), name, codec, 1000, {1, 90000}, "", 160, 120, fps, 1,
                                            AV_PIX_FMT_YUV420P);
}

command::StreamInfoPtr audio(const std::string& name) {
    return new command::AudioStreamInfoImpl(channel(), name, "mp2", 16000, {1, 48000}, "", 48000, AV_CH_LAYOUT_MONO,
                                            AV_SAMPLE_FMT_S16);
}

class MuxerContextTest : public ::testing::Test {
protected:
    // Every context made here writes to the same path, "out" in the fixture's directory. The path
    // has no extension to guess a format from, so the format has to be named.
    MuxerContext make(const MuxerContext::Descriptions& descriptions, const MuxerContext::StreamList& list,
                      const std::string& format = "mpegts", const MuxerContext::Options& options = {}) {
        // MuxerContext cannot be copied, so the return relies on the object being constructed
        // directly in the caller's variable.
        return MuxerContext(descriptions, list, dir.file("out"), format, "svc", "prov", options);
    }
    utility::testing::TempDir dir;
};

// Streams are made from descriptions alone (no codec parameters), in list
// order, with the configured ids; a listed stream without a description is
// left out; the header is written.
TEST_F(MuxerContextTest, BuildsStreamsInListOrderWithTheirIds) {
    const std::string log_path = dir.file("ctx.log");
    // The log has to be redirected before the context is built, since the lines checked at the end
    // are written during construction.
    utility::logger::reopen(log_path.c_str());
    utility::logger::set_level("avmuxer", utility::logger::NOTICE);
    MuxerContext context = make({{"v", video("v", 25)}, {"a", audio("a")}},
                                {{"a", 0x200}, {"missing", 7}, {"v", -1}}, "mpegts", {{"no_such_option", "1"}});
    ASSERT_EQ(context.format_context()->nb_streams, 2u);
    AVStream* a = context.stream("a");
    AVStream* v = context.stream("v");
    ASSERT_TRUE(a && v);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(a->id, 0x200);
    // "v" is third in the list but gets index 1, because the skipped "missing" takes up no index.
    EXPECT_EQ(v->index, 1);
    EXPECT_EQ(v->id, 1);  // -1: its own index
    EXPECT_EQ(v->avg_frame_rate.num, 25);
    EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(a->codecpar->sample_rate, 48000);
    EXPECT_EQ(context.stream("missing"), nullptr);
    EXPECT_GE(context.write_trailer(), 0);
    utility::logger::flush();
    const std::string log = utility::testing::read_file(log_path);
    EXPECT_NE(log.find("Can't find stream missing"), std::string::npos) << log;
    EXPECT_NE(log.find("Can't apply option no_such_option=1 to muxer"), std::string::npos) << log;
    EXPECT_NE(log.find("MuxerContext successfully created"), std::string::npos) << log;
}

TEST_F(MuxerContextTest, RefusesWhatItCannotBuild) {
    const struct {
        const char* what;
        command::StreamInfoPtr description;
        const char* format;
        const char* error;
    } cases[] = {
        {"unknown codec", video("v", 25, "no_such_codec"), "mpegts", "Cannot find codec no_such_codec"},
        {"scte_35 without parameters",
         new command::DataStreamInfoImpl(channel(), "v", "scte_35", 0, {1, 90000}, "", {}), "mpegts",
         "Can't find AVCodecContext for scte_35 with specified params"},
        {"unknown format", video("v", 25), "no_such_format", "oformat error "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            make({{"v", c.description}}, {{"v", -1}}, c.format);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    // Kept out of the table because boost::bad_rational is a std::domain_error, which the catch
    // for std::runtime_error does not take.
    EXPECT_THROW(make({{"v", video("v", boost::rational<int>(0))}}, {{"v", -1}}), boost::bad_rational);
}

TEST_F(MuxerContextTest, ReportsAnOutputThatCannotBeOpened) {
    try {
        // Built directly because make() writes into a directory that exists; here the parent
        // directories are absent.
        MuxerContext({{"v", video("v", 25)}}, {{"v", -1}}, dir.file("no/such/dir/out.ts"), "mpegts", "", "", {});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // rfind with position 0 tests for a prefix, so the text after the bracket is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Cannot open avio, err='No such file or directory' [", 0), 0u)
            << error.what();
    }
}

}  // namespace
}  // namespace zq::vornik::lumora
