/*
 * Ends the process, flushing the log first because _exit runs no destructors or exit handlers that
 * could do it later.
 */
#include "codec/codec_support.h"

#include <unistd.h>

#include "utility/logger.h"

namespace zq::vornik::lumora::codec {

void fatal_exit(unsigned seconds) {
    utility::logger::flush();
    sleep(seconds);
    _exit(1);
}

}  // namespace zq::vornik::lumora::codec
