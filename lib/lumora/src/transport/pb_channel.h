#pragma once

#include <cstdint>
#include <string>

#include <boost/rational.hpp>

#include "messages/channel.h"
#include "transport/pb_record.h"

namespace mediaproto {
class Start;
}

namespace zq::vornik::lumora::command {

// A channel announcement answered straight from a decoded Start record,
// which it keeps alive.
class PBChannel : public Channel {
public:
    explicit PBChannel(PbRecord record);

    // The record's unsigned start read back as the signed time it encodes.
    std::int64_t start() const override;
    // Throws boost::bad_rational for a zero denominator or a field beyond
    // 32-bit signed range.
    boost::rational<int> time_base() const override;
    std::string name() const override;

private:
    const mediaproto::Start& part() const;

    PbRecord record_;
};

}  // namespace zq::vornik::lumora::command
