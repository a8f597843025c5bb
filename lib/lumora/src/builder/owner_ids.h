#pragma once

#include <sys/types.h>

#include <string>

namespace zq::vornik::lumora {

struct OwnerIds {
  uid_t uid;
  gid_t gid;
};

// Reads an owner setting, "user" or "user:group", from the system's user
// and group databases; without a group (or with an empty one) the user's
// primary group. Throws std::runtime_error "Cannot find user '<name>'" or
// "Cannot find group '<name>'".
OwnerIds lookup_owner(const std::string& owner);

}  // namespace zq::vornik::lumora
