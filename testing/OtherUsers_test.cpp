#include "testing/OtherUsers.h"

#include <grp.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support {
namespace {

// Ends the process with 0 when, in supplementary groups 65534 ("nogroup") and
// 65532, the others are the numbers next to them.
void ExitWithOthersBesideGroups() {
    const gid_t groups[] = {65534, 65532};
    if (::setgroups(2, groups) != 0) std::_Exit(2);
    const bool apart = OtherUser(0) == 65533 && OtherUser(1) == 65531 && OtherUser(2) == 65530;
    std::_Exit(apart ? 0 : 1);
}

// A user in supplementary groups whose numbers the others would take first
// gets others apart from those groups too.
TEST(OtherUsersDeathTest, OthersLeaveOutTheSupplementaryGroups) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "only root can give itself other groups";
    EXPECT_EXIT(ExitWithOthersBesideGroups(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace testing_support
