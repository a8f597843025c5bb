/*
 * Makes the image and audio resamplers, each built with its defaults and then handed the node's
 * options through pass_options; no other key of the node is read here.
 */
#include <boost/make_shared.hpp>

#include "audio/audio_resampler.h"
#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "video/image_resampler.h"

namespace zq::vornik::lumora {

boost::shared_ptr<Filter> create_ImageResampler_module(const ModuleArgs& args) {
    auto resampler = boost::make_shared<ImageResampler>();
    pass_options(args.node, *resampler);
    return resampler;
}

boost::shared_ptr<Filter> create_AudioResampler_module(const ModuleArgs& args) {
    auto resampler = boost::make_shared<AudioResampler>();
    pass_options(args.node, *resampler);
    return resampler;
}

}  // namespace zq::vornik::lumora
