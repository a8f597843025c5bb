/*
 * Builds the video decoder and encoder modules from a configuration node. Settings fixed at
 * construction are read first and passed to the constructor; stream names and options are applied
 * to the finished object. The encoder requires "codec" and, when no "hwaccel" text is given,
 * derives the device type from the codec name.
 */
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include "codec/av_video_decoder.h"
#include "codec/av_video_encoder.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"

namespace zq::vornik::lumora {

boost::shared_ptr<Filter> create_VDecoder_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    // Read as a number, unlike the flags below: "2" turns the check on, but "true" is not a
    // number, gives the default 0 and leaves it off.
    const bool check_metadata_changing = value_or<int>(node, "check_metadata_changing", 0) != 0;
    const int error_threshold = value_or<int>(node, "error_threshold", 5);
    std::string codec = text_or(node, "codec", "");
    // A flag key with empty text means on, and a text such as "yes" throws ptree_bad_data.
    const bool pass_frames = flag(node, "pass_frames", false);
    std::string hwaccel = text_or(node, "hwaccel", "");
    const bool wait_for_key_frame = flag(node, "wait_for_key_frame", false);
    const bool reset_on_errors = flag(node, "reset_on_errors", false);
    auto decoder = boost::make_shared<AVVideoDecoder>(check_metadata_changing, error_threshold,
                                                      std::move(codec), pass_frames,
                                                      std::move(hwaccel), wait_for_key_frame,
                                                      reset_on_errors);
    set_from_optional_text(node, "input", decoder->input_name);
    set_from_optional_text(node, "output", decoder->output_name);
    pass_options(node, *decoder);
    return decoder;
}

// The device type of a hardware encoder named by its codec; empty (software)
// for the rest. When a name holds several of the words the last one counts.
std::string hw_type_of_encoder(const std::string& codec) {
    // The first ".*" is greedy, which makes the last word win: in "qsv_on_nvenc" it swallows
    // "qsv_on_", the group holds "nvenc" and the result is "cuda". Matching is case-sensitive, so
    // "H264_NVENC" counts as software.
    static const boost::regex hardware(".*(qsv|nvenc|vaapi).*");
    boost::smatch match;
    if (!boost::regex_match(codec, match, hardware)) return {};
    const std::string type = match[1];
    return type == "nvenc" ? "cuda" : type;
}

boost::shared_ptr<Filter> create_VEncoder_module(const ModuleArgs& args) {
    const ptree& node = args.node;
    std::string codec = required_text(node, "codec");
    std::string hwaccel = text_or(node, "hwaccel", "");
    // An empty "hwaccel" is treated like a missing one. This has to come before the codec string
    // is moved into the encoder below.
    if (hwaccel.empty()) hwaccel = hw_type_of_encoder(codec);
    const bool reuse_hw_context = flag(node, "reuse_hw_context", true);
    const bool scte_in_duration = flag(node, "scte_in_duration", false);
    auto encoder = boost::make_shared<AVVideoEncoder>(std::move(codec), std::move(hwaccel),
                                                      reuse_hw_context, scte_in_duration);
    set_from_optional_text(node, "input", encoder->input_name);
    set_from_optional_text(node, "output", encoder->output_name);
    pass_options(node, *encoder);
    return encoder;
}

}  // namespace zq::vornik::lumora
