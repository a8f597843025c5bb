#pragma once

#include <ostream>

#include "filter/filter_base.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

// Marks the records of the creating thread with "[" the filter's name "]"
// while it lives, for code that works for a filter off its worker.
class FilterLogScope : public utility::logger::Scope {
public:
    explicit FilterLogScope(const FilterBase* filter) : filter_(filter) {}
    void print(std::ostream& out) const override { out << '[' << filter_->name() << ']'; }

private:
    const FilterBase* filter_;
};

}  // namespace zq::vornik::lumora
