/*
 * Calls from several threads take turns, because the lock stays held until send returns.
 */
#include "filter/thread_muxer.h"

namespace zq::vornik::lumora {

void ThreadMuxer::default_handler(const MessageBase* message) {
    std::lock_guard lock(mutex_);
    send(MessagePtr(message));
}

}  // namespace zq::vornik::lumora
