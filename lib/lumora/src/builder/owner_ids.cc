/*
 * Splits an owner setting at its first colon and resolves the parts with the reentrant lookups
 * getpwnam_r and getgrnam_r. The user is resolved first and supplies both ids; a group that is
 * given then replaces the gid.
 */
#include "builder/owner_ids.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace zq::vornik::lumora {

namespace {

// sysconf returns -1 when it has no figure. The 4096 is a starting size, since the callers double
// the buffer on ERANGE.
size_t initial_buffer_size(int name) {
  const long size = ::sysconf(name);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

}  // namespace

OwnerIds lookup_owner(const std::string& owner) {
  const std::string::size_type colon = owner.find(':');
  const std::string user = owner.substr(0, colon);
  const std::string group = colon == std::string::npos ? std::string() : owner.substr(colon + 1);

  OwnerIds ids{};
  {
    std::vector<char> buffer(initial_buffer_size(_SC_GETPW_R_SIZE_MAX));
    passwd entry;
    passwd* found = nullptr;
    int error;
    while ((error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    // The pointer is null both for a missing entry and for a lookup that failed, so one test
    // covers both.
    if (found == nullptr) throw std::runtime_error("Cannot find user '" + user + "'");
    ids.uid = entry.pw_uid;
    ids.gid = entry.pw_gid;
  }
  if (!group.empty()) {
    std::vector<char> buffer(initial_buffer_size(_SC_GETGR_R_SIZE_MAX));
    ::group entry;
    ::group* found = nullptr;
    int error;
    while ((error = ::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) throw std::runtime_error("Cannot find group '" + group + "'");
    ids.gid = entry.gr_gid;
  }
  return ids;
}

}  // namespace zq::vornik::lumora
