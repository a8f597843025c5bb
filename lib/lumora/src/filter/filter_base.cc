/*
 * Gives pipeline nodes their shared parts: a default HTTP answer, a wrapper that lets two joined
 * nodes stand as one, and helpers that post the process-wide start and stop messages. The wrapper
 * has no queue or thread; it forwards input calls to its first node and output calls to its last,
 * so nested wrappers resolve step by step to the real ends.
 */
#include "filter/filter_base.h"

#include "utility/http/response.h"
#include "utility/http/server.h"

#include <boost/make_shared.hpp>

#include "messages/control.h"

namespace zq::vornik::lumora {

FilterBase::~FilterBase() = default;

void FilterBase::on_http(const boost::shared_ptr<utility::http::Server>& server) {
    utility::http::Response response;
    response.status = 404;
    response.reason = "Not found";
    // An unnamed node still sends the header, with an empty value.
    response.headers.emplace_back("X-Lumora-Module", name_);
    server->respond(response);
}

namespace {

class Pipe : public FilterBase {
public:
    Pipe(Ptr first, Ptr last) : first_(std::move(first)), last_(std::move(last)) {}

    Ptr connect(const Ptr& next) override { return last_->connect(next); }
    void post(const MessagePtr& message) override { first_->post(message); }
    OutputSignal& output_signal() override { return last_->output_signal(); }

private:
    // Shared ownership of both ends keeps them alive for as long as the pipe is held.
    Ptr first_;
    Ptr last_;
};

}  // namespace

FilterBase::Ptr make_pipe(const FilterBase::Ptr& first, const FilterBase::Ptr& last) {
    first->connect(last);
    return boost::make_shared<Pipe>(first, last);
}

void send_start_all(const FilterBase::Ptr& node) { node->post(command::shared_start_all()); }

void send_stop_all(const FilterBase::Ptr& node) { node->post(command::shared_stop_all()); }

}  // namespace zq::vornik::lumora
