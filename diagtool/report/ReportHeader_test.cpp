/*
 * Tests how ReadDriverVersion picks the uninstall key and cuts the value, then the layout
 * WriteReportHeader gives the log. The driver cases run on a fresh in-memory registry each, with a
 * decoy value in the user's hive that must never be picked. The header test fixes the time zone to
 * UTC around the call, so asctime's text is the same on every machine, and then looks for the
 * fixed head, the version line and the driver line in order.
 */
#include "diagtool/report/ReportHeader.h"

#include <gtest/gtest.h>

#include "commonlib/log/LogTestSupport.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/registry/MemoryRegistryStore.h"

namespace scopewell {
namespace {

using platform::RegistryHive;

constexpr const char* kNative = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Touch Device Driver";
constexpr const char* kWow = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Touch Device Driver";

TEST(ReportHeaderTest, DriverVersionFromEitherUninstallKey) {
    struct Case {
        const char* native;
        const char* wow;
        std::string expected;
    };
    // Native wins over the 32-bit view; a missing or empty native value falls back to the 32-bit
    // view; neither gives "not found".
    const Case cases[] = {
        {"3.1.0.7", "2.0.0.1", "3.1.0.7"},
        {nullptr, "2.0.0.1", "2.0.0.1"},
        {"", "2.0.0.1", "2.0.0.1"},
        {nullptr, nullptr, "not found"},
        {"", "", "not found"},
    };
    for (const Case& c : cases) {
        platform::MemoryRegistryStore registry;
        if (c.native) registry.SetString(RegistryHive::LocalMachine, kNative, "FileVersion", c.native);
        if (c.wow) registry.SetString(RegistryHive::LocalMachine, kWow, "FileVersion", c.wow);
        // The user's own hive does not count.
        registry.SetString(RegistryHive::CurrentUser, kNative, "FileVersion", "9.9");
        EXPECT_EQ(ReadDriverVersion(registry), c.expected);
    }
    platform::MemoryRegistryStore registry;
    // A 300-character value comes back as its first 254 characters.
    registry.SetString(RegistryHive::LocalMachine, kNative, "FileVersion", std::string(300, '7'));
    EXPECT_EQ(ReadDriverVersion(registry), std::string(254, '7'));
}

class ReportHeaderLogTest : public testing_tool::ToolFixture {};

TEST_F(ReportHeaderLogTest, TheHeaderNamesTheTimeFolderSystemVersionAndDriver) {
    platform::MemoryRegistryStore registry;
    registry.SetString(RegistryHive::LocalMachine, kNative, "FileVersion", "3.1.0.7");
    // Wed Sep 25 09:06:22 2013 UTC.
    {
        // The zone is held only for the call; the log is read after it ends.
        KX_MT_Service::test_support::ScopedTimeZone utc;
        WriteReportHeader(registry, "/opt/korvex/", 1380099982);
    }
    const std::string log = Log();
    // The time line ends in asctime's own '\n' plus the format's, hence the blank line before
    // [InstallPath].
    const std::string head = "[ReportDateTime]\nWed Sep 25 09:06:22 2013\n\n[InstallPath]\n/opt/korvex/\n[SystemInfo]\n";
    ASSERT_EQ(log.substr(0, head.size()), head) << log;
    const std::size_t version = log.find("\n\n[Scopewell Version]\n2.1(build 09172, at ");
    ASSERT_NE(version, std::string::npos) << log;
    // The system description lies between the head and the version line.
    EXPECT_GT(version, head.size()) << "the system description sits between";
    // The build date is followed at once by the driver section.
    EXPECT_NE(log.find(std::string(", at ") + __DATE__ + ")\n\n[DriverVersion]\n3.1.0.7\n\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace scopewell
