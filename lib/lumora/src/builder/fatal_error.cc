/*
 * Ends the process on a configuration error, flushing the log first because _exit runs no exit
 * handlers.
 */
#include "builder/fatal_error.h"

#include <unistd.h>

#include "utility/logger.h"

namespace zq::vornik::lumora::ovelan {

static utility::logger::Group log_group("ovelan");

void fatal_config_error(const std::string& text) {
  ULOG_ERROR(log_group) << text;
  utility::logger::flush();
  sleep(2);
  _exit(1);
}

}  // namespace zq::vornik::lumora::ovelan
