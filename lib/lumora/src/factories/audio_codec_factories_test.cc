/*
 * Checks the audio decoder and encoder factories by feeding them short INFO texts and reading the
 * finished objects back. The text is parsed into a tree, passed to the factory by function
 * pointer, and the resulting Filter is cast to the concrete class so that its fields can be
 * compared. The last test ties the same two functions to their type names in the module registry.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/info_parser.hpp>

#include "builder/module_registry.h"
#include "codec/av_audio_decoder.h"
#include "codec/av_audio_encoder.h"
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
    // The cast gives null for an object of another class; throwing here lets every test
    // dereference the result without a check of its own.
    if (!made) throw std::runtime_error("factory made another class");
    return made;
}

auto decoder(const std::string& text) {
    return create<AVAudioDecoder>(&create_ADecoder_module, text);
}

TEST(AudioCodecFactoriesTest, ADecoderDefaultsAndKeys) {
    const auto plain = decoder("");
    EXPECT_FALSE(plain->check_metadata_changing());
    EXPECT_EQ(plain->errors_threshold(), 10);
    EXPECT_EQ(plain->codec_name, "");
    EXPECT_EQ(plain->input_name, "");
    EXPECT_EQ(plain->output_name, "");
    EXPECT_TRUE(plain->options().keys().empty());

    // The key "error_threshold", without the "s", is not one this factory reads, so 99 is ignored
    // and 12 stays. In the options the repeated "drc_scale" keeps its first value, 0.5, and its
    // first place, and the child "nested" does not become an option.
    const auto full = decoder(
        "check_metadata_changing true\nerrors_threshold \" 12 \"\ncodec mp3\ninput cam\n"
        "output \"\"\nerror_threshold 99\n"
        "options {\n  drc_scale 0.5\n  threads 1 { nested 2 }\n  drc_scale 1\n}\n");
    EXPECT_TRUE(full->check_metadata_changing());
    EXPECT_EQ(full->errors_threshold(), 12);
    EXPECT_EQ(full->codec_name, "mp3");
    EXPECT_EQ(full->input_name, "cam");
    EXPECT_EQ(full->output_name, "");
    EXPECT_EQ(full->options().keys(), (std::vector<std::string>{"drc_scale", "threads"}));
    EXPECT_EQ(full->options().value("drc_scale"), "0.5");
    EXPECT_EQ(full->options().value("threads"), "1");
}

// The boolean reader: "1" and "true" turn the check on, anything else not.
TEST(AudioCodecFactoriesTest, ADecoderSwitchAndThresholdTexts) {
    const std::vector<std::pair<std::string, bool>> checks = {
        {"1", true}, {"true", true}, {"2", false}, {"yes", false}, {"0", false}};
    for (const auto& [text, on] : checks)
        EXPECT_EQ(decoder("check_metadata_changing " + text)->check_metadata_changing(), on)
            << text;
    // The whole text has to be a number, with spaces around it allowed. Anything else falls back
    // to the default of 10 instead of failing, so "12abc" does not become 12.
    const std::vector<std::pair<std::string, int>> thresholds = {
        {"abc", 10}, {"12abc", 10}, {"\"\"", 10}, {"\" 12 \"", 12}};
    for (const auto& [text, value] : thresholds)
        EXPECT_EQ(decoder("errors_threshold " + text)->errors_threshold(), value) << text;
}

auto encoder(const std::string& text) {
    return create<AVAudioEncoder>(&create_AEncoder_module, text);
}

TEST(AudioCodecFactoriesTest, AEncoderKeys) {
    const auto plain = encoder("codec aac");
    EXPECT_EQ(plain->codec_name(), "aac");
    EXPECT_EQ(plain->input_name, "");
    EXPECT_EQ(plain->output_name, "");
    EXPECT_EQ(plain->language, "");

    // "language" is read after the options: an option of that name is the
    // encoder's and does not set the stream's language.
    const auto full = encoder(
        "codec aac\ninput pcm\noutput aac\nlanguage eng\n"
        "options {\n  b 128000\n  language fra\n  b 64000\n}\n");
    // "output" and "codec" share the text "aac" on purpose of neither: the stream name and the
    // codec name are separate fields.
    EXPECT_EQ(full->input_name, "pcm");
    EXPECT_EQ(full->output_name, "aac");
    EXPECT_EQ(full->language, "eng");
    EXPECT_EQ(full->options().keys(), (std::vector<std::string>{"b", "language"}));
    EXPECT_EQ(full->options().value("b"), "128000");
    EXPECT_EQ(full->options().value("language"), "fra");
}

TEST(AudioCodecFactoriesTest, AEncoderCodecNames) {
    // Only the exact lower-case "libfaac" is replaced. A longer name or another case goes through
    // untouched, as "libfaac2" and "LIBFAAC" show.
    const std::vector<std::pair<std::string, std::string>> names = {{"libfaac", "libfdk_aac"},
                                                                    {"libfaac2", "libfaac2"},
                                                                    {"LIBFAAC", "LIBFAAC"},
                                                                    {"aac", "aac"}};
    for (const auto& [configured, used] : names)
        EXPECT_EQ(encoder("codec " + configured)->codec_name(), used) << configured;
    // A missing codec has to surface as an exception from the factory. Only a part of the message
    // is compared, the part that names the key.
    try {
        encoder("input pcm");
        ADD_FAILURE() << "made an encoder without a codec";
    } catch (const boost::property_tree::ptree_bad_path& error) {
        EXPECT_NE(std::string(error.what()).find("No such node (codec)"), std::string::npos);
    }
}

TEST(AudioCodecFactoriesTest, RegisteredUnderTheirTypeNames) {
    // Function addresses are compared, so a type name bound to a different factory fails here even
    // if that factory made the same class.
    EXPECT_EQ(find_module_factory("ADecoder"), &create_ADecoder_module);
    EXPECT_EQ(find_module_factory("AEncoder"), &create_AEncoder_module);
}

}  // namespace
}  // namespace zq::vornik::lumora
