/*
 * Tests the version gates and the embedded bit against environments installed for a scope, the
 * defaults against the environment in force without one, and the key lookup against an in-memory
 * registry store.
 */
#include "commonlib/system/OsVersion.h"

#include <gtest/gtest.h>

#include "platform/registry/MemoryRegistryStore.h"

namespace KX_MT_Service {
namespace {

TEST(OsVersionTest, GatesCompareMajorAndMinorTogether) {
    struct Case {
        std::uint32_t major;
        std::uint32_t minor;
        bool vista;
        bool seven;
        bool eight;
    };
    const Case cases[] = {
        {5, 1, false, false, false},
        {6, 0, true, false, false},
        {6, 1, true, true, false},
        {6, 2, true, true, true},
        {6, 3, true, true, true},
        {10, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SystemEnvironment env;
        env.os.majorVersion = c.major;
        env.os.minorVersion = c.minor;
        // Only the version fields are set; the rest of the environment keeps its defaults while
        // the scope lasts.
        ScopedSystemEnvironment scope(env);
        EXPECT_EQ(IsWindowsVistaOrLater(), c.vista) << c.major << "." << c.minor;
        EXPECT_EQ(IsWindows7OrLater(), c.seven) << c.major << "." << c.minor;
        EXPECT_EQ(IsWindows8OrLater(), c.eight) << c.major << "." << c.minor;
    }
}

// Relies on the environment in force without a scope reporting version 10.0 with no embedded bit.
TEST(OsVersionTest, ThePlatformIsAModernDesktop) {
    EXPECT_TRUE(IsWindowsVistaOrLater());
    EXPECT_TRUE(IsWindows7OrLater());
    EXPECT_TRUE(IsWindows8OrLater());
    EXPECT_FALSE(IsEmbeddedSystem());
    OsVersionRecord record;
    ASSERT_TRUE(GetOsVersionInfo(record));
    EXPECT_EQ(record.majorVersion, 10u);
    EXPECT_EQ(record.minorVersion, 0u);
}

TEST(OsVersionTest, EmbeddedBitOfTheSuiteMask) {
    SystemEnvironment env;
    env.os.suiteMask = 0x40 | 0x100;
    ScopedSystemEnvironment scope(env);
    EXPECT_TRUE(IsEmbeddedSystem());
    env.os.suiteMask = 0x100;
    // The inner scope takes over from the outer one, so this check sees only the 0x100 bit.
    ScopedSystemEnvironment inner(env);
    EXPECT_FALSE(IsEmbeddedSystem());
}

TEST(OsVersionTest, WispKeyIsLookedUpInTheRegistryStore) {
    platform::MemoryRegistryStore store;
    EXPECT_FALSE(HasWispKeyIn(nullptr));
    EXPECT_FALSE(HasWispKeyIn(&store));
    ASSERT_TRUE(store.SetDword(platform::RegistryHive::LocalMachine, "Software\\Microsoft\\Wisp", "x", 1));
    EXPECT_FALSE(HasWispKeyIn(&store)) << "another hive";
    // A subkey stored under a lower-case path makes the key count as present, so the store's
    // lookup ignores case and sees the parents of stored subkeys.
    ASSERT_TRUE(store.SetDword(platform::RegistryHive::CurrentUser, "software\\microsoft\\wisp\\pen", "x", 1));
    EXPECT_TRUE(HasWispKeyIn(&store));
}

}  // namespace
}  // namespace KX_MT_Service
