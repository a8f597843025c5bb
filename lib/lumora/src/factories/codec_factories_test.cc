/*
 * Checks the video decoder and encoder factories: defaults, key spellings, the different ways of
 * reading switches, and which errors leave the factory. Small INFO texts are parsed and given to
 * the factory directly, without the registry, and the result is cast to its concrete class for
 * inspection. Bad numbers quietly become defaults, while bad flags, a missing codec and a bad
 * "gop" option throw.
 */
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/info_parser.hpp>
#include <gtest/gtest.h>

#include "codec/av_video_decoder.h"
#include "codec/av_video_encoder.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"

namespace zq::vornik::lumora {
namespace {

ptree parse(const std::string& text) {
    std::istringstream in(text);
    ptree node;
    boost::property_tree::read_info(in, node);
    return node;
}

template <typename T>
boost::shared_ptr<T> create(boost::shared_ptr<Filter> (*factory)(const ModuleArgs&),
                            const std::string& text) {
    const ptree node = parse(text);
    const std::string argument, name = "module";
    auto made = boost::dynamic_pointer_cast<T>(factory({node, argument, name}));
    // Reached when the factory returned null or an object of another class, so callers may use the
    // result unchecked.
    if (!made) throw std::runtime_error("factory made another class");
    return made;
}

auto decoder(const std::string& text) {
    return create<AVVideoDecoder>(&create_VDecoder_module, text);
}
auto encoder(const std::string& text) {
    return create<AVVideoEncoder>(&create_VEncoder_module, text);
}

TEST(CodecFactoriesTest, VDecoderDefaultsAndKeys) {
    const auto plain = decoder("");
    EXPECT_FALSE(plain->check_metadata_changing());
    EXPECT_EQ(plain->error_threshold(), 5);
    EXPECT_EQ(plain->codec_name(), "");
    EXPECT_FALSE(plain->pass_frames());
    EXPECT_EQ(plain->hwaccel(), "");
    EXPECT_FALSE(plain->wait_for_key_frame());
    EXPECT_FALSE(plain->reset_on_errors());
    EXPECT_EQ(plain->input_name, "");
    EXPECT_EQ(plain->output_name, "");

    // "2" is on because this switch is read as a number, and the empty "pass_frames" is on because
    // a flag needs no text. "errors_threshold" is the audio decoder's spelling and is ignored
    // here, so the threshold stays 12.
    const auto full = decoder(
        "check_metadata_changing 2\nerror_threshold \" 12 \"\ncodec h264\npass_frames \"\"\n"
        "hwaccel vaapi\nwait_for_key_frame true\nreset_on_errors 1\ninput cam\noutput \"\"\n"
        "errors_threshold 99\n");
    EXPECT_TRUE(full->check_metadata_changing());
    EXPECT_EQ(full->error_threshold(), 12);
    EXPECT_EQ(full->codec_name(), "h264");
    EXPECT_TRUE(full->pass_frames());
    EXPECT_EQ(full->hwaccel(), "vaapi");
    EXPECT_TRUE(full->wait_for_key_frame());
    EXPECT_TRUE(full->reset_on_errors());
    EXPECT_EQ(full->input_name, "cam");
    EXPECT_EQ(full->output_name, "");
}

TEST(CodecFactoriesTest, VDecoderReadsItsSwitchAsANumber) {
    // "true" is off here: it is not a number, so the default 0 is used.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"2", true}, {"0", false},
                                                  {"true", false}, {"abc", false}};
    for (const auto& [text, on] : cases)
        EXPECT_EQ(decoder(std::string("check_metadata_changing ") + text)->check_metadata_changing(),
                  on)
            << text;
    // The two kinds of bad text differ: a number that does not parse gives the default, 5, while a
    // flag that does not parse throws.
    EXPECT_EQ(decoder("error_threshold 12abc")->error_threshold(), 5);
    EXPECT_THROW(decoder("pass_frames yes"), boost::property_tree::ptree_bad_data);
}

TEST(CodecFactoriesTest, OptionsReachTheDecoderInOrderFirstValueWinning) {
    // The second "threads" neither replaces the value 1 nor adds a key, and "hidden", nested below
    // "skip_frame", does not reach the decoder.
    const auto made = decoder(
        "options {\n threads 1\n skip_frame \"nokey\" {\n hidden 1\n }\n threads 4\n}\n");
    const std::vector<std::string> keys{"threads", "skip_frame"};
    EXPECT_EQ(made->options().keys(), keys);
    EXPECT_EQ(made->options().value("threads"), "1");
    EXPECT_EQ(made->options().value("skip_frame"), "nokey");
}

TEST(CodecFactoriesTest, VEncoderHardwareTypeFromTheCodecName) {
    // The upper-case name gets no device type because the match is case-sensitive. With two words
    // in the name the later one decides. A given "hwaccel" beats the name, but an empty one does
    // not, so the last row still yields "cuda".
    const std::pair<const char*, const char*> cases[] = {
        {"codec h264_nvenc", "cuda"},
        {"codec h264_qsv", "qsv"},
        {"codec hevc_vaapi", "vaapi"},
        {"codec libx264", ""},
        {"codec H264_NVENC", ""},
        {"codec qsv_on_nvenc", "cuda"},
        {"codec h264_nvenc\nhwaccel vaapi", "vaapi"},
        {"codec h264_nvenc\nhwaccel \"\"", "cuda"},
    };
    for (const auto& [text, type] : cases) EXPECT_EQ(encoder(text)->hwaccel(), type) << text;
}

TEST(CodecFactoriesTest, VEncoderFlagsNamesAndErrors) {
    const auto plain = encoder("codec libx264");
    EXPECT_EQ(plain->codec_name(), "libx264");
    EXPECT_TRUE(plain->reuse_hw_context());
    EXPECT_FALSE(plain->scte_in_duration());

    // This flag is on by default, so the rows with "0" and "false" are the ones that prove the key
    // is read.
    const std::pair<const char*, bool> reuse[] = {{"\"\"", true}, {"1", true}, {"0", false},
                                                  {"false", false}};
    for (const auto& [text, on] : reuse)
        EXPECT_EQ(encoder(std::string("codec libx264\nreuse_hw_context ") + text)
                      ->reuse_hw_context(),
                  on)
            << text;

    const auto full = encoder(
        "codec libx264\nscte_in_duration \"\"\ninput cam\noutput hd\noptions {\n gop 50\n}\n");
    EXPECT_TRUE(full->scte_in_duration());
    EXPECT_EQ(full->input_name, "cam");
    EXPECT_EQ(full->output_name, "hd");
    // "gop" comes from the options block, yet the encoder also takes it as its own GOP length.
    EXPECT_EQ(full->gop_length(), 50);

    // A device type does not stand in for the codec, which is required and read first.
    try {
        encoder("hwaccel cuda");
        ADD_FAILURE() << "no error";
    } catch (const boost::property_tree::ptree_bad_path& error) {
        EXPECT_STREQ(error.what(), "No such node (codec)");
    }
    EXPECT_THROW(encoder("codec libx264\nscte_in_duration yes"),
                 boost::property_tree::ptree_bad_data);
    // "2s" is no whole number. The encoder converts this option itself, so the error is a
    // bad_lexical_cast and not the property tree's bad_data, and it already leaves the factory.
    EXPECT_THROW(encoder("codec libx264\noptions {\n gop 2s\n}\n"), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace zq::vornik::lumora
