#pragma once

#include <boost/shared_ptr.hpp>

namespace mediaproto {
class Msg;
}

namespace zq::vornik::lumora {

// One decoded record, shared by every view made from it: it is freed when the
// last view goes, on whichever thread releases it.
using PbRecord = boost::shared_ptr<const mediaproto::Msg>;

}  // namespace zq::vornik::lumora
