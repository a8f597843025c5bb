/*
 * Prints the control messages and owns the shared start and stop instances. Each instance is a
 * function-local static, created once even if threads race to it, and the static pointer's
 * reference keeps it alive.
 */
#include "messages/control.h"

#include <ostream>

#include "messages/channel.h"

namespace zq::vornik::lumora::command {

// Dereferences channel_, so a TimeSync that gets printed needs a channel.
void TimeSync::print(std::ostream& out) const {
    out << "TimeSync(" << *channel_ << ' ' << ts << ' ' << pts << ')';
}

void EndOfStream::print(std::ostream& out) const { out << "endofstream(" << *stream_ << ')'; }

void Stop::print(std::ostream& out) const { out << "stop(" << *channel_ << ')'; }

const StartAllPtr& shared_start_all() {
    static const StartAllPtr instance(new StartAll);
    return instance;
}

const StopAllPtr& shared_stop_all() {
    static const StopAllPtr instance(new StopAll);
    return instance;
}

}  // namespace zq::vornik::lumora::command
