// libFuzzer target: arbitrary bytes, cut into chunks as the input's first
// byte says, through a record stream reader; every emitted message is read
// in full as a downstream filter would.

#include <cstddef>
#include <cstdint>

#include <boost/make_shared.hpp>
#include <google/protobuf/stubs/logging.h>

#include "transport/pb_reader.h"
#include "transport/testing/touch_messages.h"
#include "utility/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zq::vornik::lumora;
    static const bool quiet = [] {
        // ERROR records for every malformed input would swamp the run.
        utility::logger::set_level("pbreader", -1);
        google::protobuf::SetLogHandler(nullptr);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0];
    ++data;
    --size;
    auto reader = boost::make_shared<PbReader>();
    reader->set_max_record_size(1 << 20);
    std::size_t touched = 0;
    reader->output_signal().connect(
        [&](const MessageBase* message) { touched += testing::touch_message(*message).size(); });
    for (std::size_t offset = 0; offset < size; offset += chunk) {
        reader->feed(data + offset, std::min(chunk, size - offset));
    }
    return touched == static_cast<std::size_t>(-1) ? 1 : 0;
}
