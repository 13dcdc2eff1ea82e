/*
 * Checks SocketSet's rules on one set: no duplicates, no more than 64 sockets, and order kept
 * across a removal.
 */
#include "service/net/SocketSet.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(SocketSetTest, AddsOnceUpToCapacityAndRemovesKeepingOrder) {
    SocketSet set;
    EXPECT_TRUE(AddToSocketSet(set, 7));
    EXPECT_FALSE(AddToSocketSet(set, 7));
    for (int fd = 100; set.Count() < SocketSet::kCapacity; ++fd) ASSERT_TRUE(AddToSocketSet(set, fd));
    EXPECT_FALSE(AddToSocketSet(set, 5));
    EXPECT_EQ(set.Count(), 64u);

    // Removing 100 shifts 101 to index 1, and the freed place takes 5 at the end, at index 63.
    EXPECT_TRUE(RemoveFromSocketSet(set, 100));
    EXPECT_FALSE(RemoveFromSocketSet(set, 100));
    EXPECT_EQ(set[0], 7);
    EXPECT_EQ(set[1], 101);
    EXPECT_EQ(set.Count(), 63u);
    EXPECT_TRUE(AddToSocketSet(set, 5));
    EXPECT_EQ(set[63], 5);
}

}  // namespace
}  // namespace KX_MT_Service
