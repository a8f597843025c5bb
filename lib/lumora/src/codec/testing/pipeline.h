#pragma once

#include <future>

#include <boost/make_shared.hpp>

#include "filter/filter.h"
#include "filter/testing/recorder.h"
#include "messages/control.h"

namespace zq::vornik::lumora::testing {

// Returns once the filter's worker has handled everything posted before.
inline void drain(const boost::shared_ptr<Filter>& filter) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    filter->post(MessagePtr(new command::FilterCommand(filter, [done] { done->set_value(); })));
    finished.wait();
}

// Drains the filters in pipeline order: what each one sent while it was
// drained has reached the next one before that is drained.
template <typename... Rest>
void drain(const boost::shared_ptr<Filter>& first, const Rest&... rest) {
    drain(first);
    (drain(boost::shared_ptr<Filter>(rest)), ...);
}

// Every recorded message of type T, in order.
template <typename T>
std::vector<boost::intrusive_ptr<const T>> of_type(const std::vector<MessagePtr>& messages) {
    std::vector<boost::intrusive_ptr<const T>> found;
    for (const MessagePtr& message : messages)
        if (const auto* typed = dynamic_cast<const T*>(message.get())) found.emplace_back(typed);
    return found;
}

}  // namespace zq::vornik::lumora::testing
