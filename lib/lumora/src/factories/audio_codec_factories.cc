/*
 * Turns the configuration node of an audio decoder or encoder module into a ready object, returned
 * as a plain Filter. Both factories first read what the constructor needs, then copy the optional
 * names onto the object and pass the node's options to it. The encoder cannot be made without
 * "codec"; the decoder has a default for everything.
 */
#include <boost/make_shared.hpp>

#include "codec/av_audio_decoder.h"
#include "codec/av_audio_encoder.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"

namespace zq::vornik::lumora {

boost::shared_ptr<Filter> create_ADecoder_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    const bool check_metadata_changing = value_or<bool>(node, "check_metadata_changing", false);
    // Text that is not wholly a number gives the default: "12abc" yields 10, " 12 " yields 12.
    const int errors_threshold = value_or<int>(node, "errors_threshold", 10);
    auto decoder = boost::make_shared<AVAudioDecoder>(check_metadata_changing, errors_threshold);
    set_from_optional_text(node, "codec", decoder->codec_name);
    set_from_optional_text(node, "input", decoder->input_name);
    set_from_optional_text(node, "output", decoder->output_name);
    pass_options(node, *decoder);
    return decoder;
}

// Older configurations name the FDK encoder by its predecessor's name.
std::string audio_encoder_name(std::string codec) {
    return codec == "libfaac" ? "libfdk_aac" : codec;
}

boost::shared_ptr<Filter> create_AEncoder_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    auto encoder =
        boost::make_shared<AVAudioEncoder>(audio_encoder_name(required_text(node, "codec")));
    set_from_optional_text(node, "input", encoder->input_name);
    set_from_optional_text(node, "output", encoder->output_name);
    pass_options(node, *encoder);
    set_from_optional_text(node, "language", encoder->language);
    return encoder;
}

}  // namespace zq::vornik::lumora
