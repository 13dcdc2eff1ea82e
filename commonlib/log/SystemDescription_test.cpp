/*
 * Checks the architecture numbers, the description built from hand-made facts, and that reading
 * the running machine gives plausible values.
 */
#include "commonlib/log/SystemDescription.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(SystemDescriptionTest, ArchitectureCodes) {
    EXPECT_EQ(ArchitectureCode("x86_64"), 9);
    EXPECT_EQ(ArchitectureCode("aarch64"), 12);
    EXPECT_EQ(ArchitectureCode("i686"), 0);
    EXPECT_EQ(ArchitectureCode(""), 0);
}

TEST(SystemDescriptionTest, OsDescriptionFromReleaseKernelAndWordSize) {
    struct Case {
        const char* osRelease;
        const char* kernel;
        const char* machine;
        const char* expected;
    };
    // The cases cover double, bare and single quoting, a file without PRETTY_NAME (falls back to
    // Linux), an empty kernel release (drops the kernel part) and the 64-bit test on the machine
    // name.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-18-amd64",
         "x86_64", "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), 64-bit"},
        {"PRETTY_NAME=Plain\n", "5.10.0", "armv7l", "Plain (kernel 5.10.0), 32-bit"},
        {"PRETTY_NAME='Single quoted'", "6.6", "aarch64", "Single quoted (kernel 6.6), 64-bit"},
        {"NAME=Other\nNOT_PRETTY_NAME=\"x\"\n", "6.6", "i686", "Linux (kernel 6.6), 32-bit"},
        {"", "", "x86_64", "Linux, 64-bit"},
    };
    for (const Case& c : cases) {
        SystemFacts facts;
        facts.osRelease = c.osRelease;
        facts.kernelRelease = c.kernel;
        facts.machine = c.machine;
        EXPECT_EQ(OsDescription(facts), c.expected) << c.osRelease;
    }
}

TEST(SystemDescriptionTest, ReadsThisMachine) {
    const SystemFacts facts = ReadSystemFacts();
    EXPECT_FALSE(facts.machine.empty());
    EXPECT_GT(facts.processors, 0);
    // ASSERT ends the test here if sysinfo failed, since the size checks below would then only
    // compare zeros.
    ASSERT_TRUE(facts.memoryKnown);
    EXPECT_GT(facts.totalPhysical, 0u);
    // Holds because totalVirtual adds swap to physical memory.
    EXPECT_GE(facts.totalVirtual, facts.totalPhysical);
    EXPECT_LE(facts.availPhysical, facts.totalPhysical);
}

}  // namespace
}  // namespace KX_MT_Service
