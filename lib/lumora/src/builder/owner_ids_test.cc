/*
 * Compares lookup_owner with what the system's own databases return, so no numeric id is fixed
 * here, but the machine must have a user root and a group daemon. Failures are checked by their
 * exact message.
 */
#include "builder/owner_ids.h"

#include <grp.h>
#include <pwd.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace zq::vornik::lumora {
namespace {

TEST(OwnerIds, UserAndGroupForms) {
  const passwd* root = ::getpwnam("root");
  ASSERT_NE(root, nullptr);
  const group* daemon_group = ::getgrnam("daemon");
  ASSERT_NE(daemon_group, nullptr);

  for (const char* owner : {"root", "root:"}) {
    const OwnerIds ids = lookup_owner(owner);
    EXPECT_EQ(ids.uid, root->pw_uid) << owner;
    EXPECT_EQ(ids.gid, root->pw_gid) << owner;
  }
  const OwnerIds ids = lookup_owner("root:daemon");
  EXPECT_EQ(ids.uid, root->pw_uid);
  EXPECT_EQ(ids.gid, daemon_group->gr_gid);
}

TEST(OwnerIds, UnknownNames) {
  struct Case {
    const char* owner;
    const char* message;
  };
  // In ":daemon" the user part is empty, and the user is looked up before the group, so the error
  // names the empty user although the group exists.
  const Case cases[] = {
      {"no-such-user-here", "Cannot find user 'no-such-user-here'"},
      {"", "Cannot find user ''"},
      {":daemon", "Cannot find user ''"},
      {"root:no-such-group-here", "Cannot find group 'no-such-group-here'"},
  };
  for (const Case& c : cases) {
    try {
      lookup_owner(c.owner);
      ADD_FAILURE() << "no error for '" << c.owner << "'";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zq::vornik::lumora
