#pragma once

#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "messages/message_base.h"

namespace utility::http {
class Server;
}

namespace zq::vornik::lumora {

// A node of the pipeline graph: it can be connected to a next node, handed
// messages, observed through its output signal and asked over HTTP.
class FilterBase : public boost::enable_shared_from_this<FilterBase> {
public:
    using Ptr = boost::shared_ptr<FilterBase>;
    using OutputSignal = boost::signals2::signal<void(const MessageBase*)>;

    FilterBase() = default;
    FilterBase(const FilterBase&) = delete;
    FilterBase& operator=(const FilterBase&) = delete;
    virtual ~FilterBase();

    // Returns `next`, so that a.connect(b)->connect(c) builds a chain.
    virtual Ptr connect(const Ptr& next) = 0;
    // Hands one message to this node; never runs a handler on the caller's
    // thread.
    virtual void post(const MessagePtr& message) = 0;
    virtual OutputSignal& output_signal() = 0;
    // Runs on the main reactor thread. The default answers 404 "Not found"
    // with the node's name in "X-Lumora-Module"; overrides call it for
    // requests they do not know.
    virtual void on_http(const boost::shared_ptr<utility::http::Server>& server);

    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

// Two nodes joined so that a chain acts as one node: posts go into `first`,
// connections attach after `last`.
FilterBase::Ptr make_pipe(const FilterBase::Ptr& first, const FilterBase::Ptr& last);

// Post the process-wide StartAll or StopAll to a node.
void send_start_all(const FilterBase::Ptr& node);
void send_stop_all(const FilterBase::Ptr& node);

}  // namespace zq::vornik::lumora
