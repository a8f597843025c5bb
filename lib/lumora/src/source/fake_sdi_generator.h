#pragma once

#include <boost/weak_ptr.hpp>

namespace zq::vornik::lumora {

class FakeSDI;

// The frame loop of one started synthetic source, on a pool worker. It
// holds the source only weakly and ends when the source is gone or a
// simulated disconnect happens.
class FakeSdiGenerator {
public:
    explicit FakeSdiGenerator(boost::weak_ptr<FakeSDI> source) : source_(std::move(source)) {}

    void run();

private:
    void loop();

    boost::weak_ptr<FakeSDI> source_;
};

}  // namespace zq::vornik::lumora
