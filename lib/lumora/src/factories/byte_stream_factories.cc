#include <cstdint>
#include <optional>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "factories/module_factories.h"
#include "factories/module_keys.h"
#include "sink/file_writer.h"
#include "source/file_reader.h"
#include "source/socket_reader.h"

namespace zq::vornik::lumora {

// "filename" names the file; without it the reader takes standard input.
boost::shared_ptr<Filter> create_FileReader_module(const ModuleArgs& args) {
    if (const auto path = optional_text(args.node, "filename")) return boost::make_shared<FileReader>(*path);
    return boost::make_shared<FileReader>(0);
}

// "filename" names the file; without it "fd" names an inherited descriptor,
// and without a usable "fd" the writer takes standard output.
boost::shared_ptr<Filter> create_FileWriter_module(const ModuleArgs& args) {
    if (const auto path = optional_text(args.node, "filename")) return boost::make_shared<FileWriter>(*path);
    return boost::make_shared<FileWriter>(value_or<int>(args.node, "fd", 1));
}

// Every key has a default; the addresses are only read when the reader sets
// its connection up. "alive_after_disconnect" takes only the plain bool
// texts ("0", "1", "true", "false").
boost::shared_ptr<Filter> create_SocketReader_module(const ModuleArgs& args) {
    return boost::make_shared<SocketReader>(text_or(args.node, "address", ""), text_or(args.node, "bind", ""),
                                            text_or(args.node, "request", ""),
                                            value_or<std::int32_t>(args.node, "timeout", 15),
                                            value_or<bool>(args.node, "alive_after_disconnect", false));
}

}  // namespace zq::vornik::lumora
