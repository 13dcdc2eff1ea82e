/*
 * Checks creation failure on a missing node. Where the host lets this process write uinput, it
 * also creates a real device and sends it a touch and its release.
 */
#include "platform/digitizer/UinputTouchDevice.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/digitizer/MultitouchEncoder.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

TEST(UinputTouchDevice, MissingNodeIsNotWritableAndCannotCreate) {
    testing_support::TempDir dir;
    const std::string missing = dir.str() + "uinput";
    EXPECT_FALSE(UinputWritable(missing.c_str()));
    int error = 0;
    EXPECT_FALSE(UinputTouchDevice::Create("test digitizer", error, missing.c_str()));
    // The errno from open reaches the caller unchanged.
    EXPECT_EQ(error, ENOENT);
}

TEST(UinputTouchDevice, CreatesAndTakesAStreamWhereUinputExists) {
    // Skipped rather than failed on hosts without access.
    if (!UinputWritable()) GTEST_SKIP() << "no writable " << kUinputPath;
    int error = 0;
    auto device = UinputTouchDevice::Create("Korvex test digitizer", error);
    ASSERT_TRUE(device) << "errno " << error;
    MultitouchEncoder encoder;
    const auto down = encoder.Encode({{ContactStatus::Touching, 1, 100, 100, 10, 10}});
    EXPECT_TRUE(device->Write(down));
    EXPECT_TRUE(device->Write(encoder.ReleaseAll()));
}

}  // namespace
}  // namespace platform
