#include "service/net/PortHolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "service/net/NetTestSupport.h"

namespace KX_MT_Service {
namespace {

// A number that is no port names no holder, also where it would wrap round
// onto a port that is held.
TEST(PortHolderTest, ANumberThatIsNoPortNamesNoHolder) {
    net_test::UserListener holder(::geteuid());
    ASSERT_TRUE(holder.Valid());
    const int held = static_cast<int>(holder.port());
    EXPECT_EQ(PortHolderSentence(held),
              " The port is held by another program of this user (uid " + std::to_string(::geteuid()) + ").");
    for (const int number : {0, -1, held - 65536, held + 65536}) {
        EXPECT_EQ(PortHolderSentence(number), "") << number;
    }
}

}  // namespace
}  // namespace KX_MT_Service
