#include <cstdint>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "transport/pb_reader.h"
#include "transport/pb_writer.h"

namespace zq::vornik::lumora {

// "channel": a non-empty name puts every channel and stream of the input
// under that channel. "max_record_size" (bytes) and "max_stream_id" bound what
// a peer can make the reader accept; both keep their defaults when absent.
boost::shared_ptr<Filter> create_PbReader_module(const ModuleArgs& args) {
    auto reader = boost::make_shared<PbReader>();
    const std::string channel = text_or(args.node, "channel", "");
    if (!channel.empty()) reader->set_channel_name(channel);
    // A limit that is present must be a number: a mistyped one would
    // otherwise leave the default in force without a word.
    if (args.node.count("max_record_size")) {
        reader->set_max_record_size(required_value<std::uint64_t>(args.node, "max_record_size"));
    }
    if (args.node.count("max_stream_id")) {
        reader->set_max_stream_id(required_value<std::uint32_t>(args.node, "max_stream_id"));
    }
    return reader;
}

boost::shared_ptr<Filter> create_PbWriter_module(const ModuleArgs&) { return boost::make_shared<PBWriter>(); }

}  // namespace zq::vornik::lumora
