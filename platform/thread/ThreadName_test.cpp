#include "platform/thread/ThreadName.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(ThreadName, NamesTheCallingThreadOnlyAndCutsLongNames) {
    const std::string before = CurrentThreadName();
    std::string shortName;
    std::string longName;
    std::thread([&] {
        NameCurrentThread("bulk-data");
        shortName = CurrentThreadName();
        NameCurrentThread("a-name-far-longer-than-fifteen");
        longName = CurrentThreadName();
    }).join();
    EXPECT_EQ(shortName, "bulk-data");
    EXPECT_EQ(longName, "a-name-far-long");
    EXPECT_EQ(CurrentThreadName(), before);
}

}  // namespace
}  // namespace platform
