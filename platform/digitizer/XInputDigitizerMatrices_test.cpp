#include "platform/digitizer/XInputDigitizerMatrices.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/XInputStandIn.h"

namespace platform {
namespace {

using testing_support::XInputStandIn;

constexpr const char* kServerMatrix = "Coordinate Transformation Matrix";
constexpr const char* kDriverMatrix = "libinput Calibration Matrix";
constexpr std::array<float, 9> kShifted = {1.1F, 0, -0.05F, 0, 0.9F, 0.02F, 0, 0, 1};

TEST(DigitizerMatricesTest, OnlyTheIdentityLeavesPositionsAlone) {
    const struct {
        std::array<float, 9> values;
        bool identity;
    } cases[] = {
        {kIdentityMatrix, true},
        {{1, 0, 0, 0, 1, 0, 0, 0, 1.0000001F}, true},
        {kShifted, false},
        {{1, 0, 0.01F, 0, 1, 0, 0, 0, 1}, false},
        {{0, 1, 0, 1, 0, 0, 0, 0, 1}, false},
        {{1, 0, 0, 0, 1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN()}, false},
    };
    // A last entry of 1.0000001F still counts as the identity, while 0.01 in a translation entry,
    // swapped axes or a NaN do not.
    for (const auto& c : cases) {
        EXPECT_EQ(IsIdentity(c.values), c.identity) << c.values[2] << " " << c.values[8];
    }
}

TEST(XInputDigitizerMatricesTest, WithoutADisplayThereIsNothingToFindOrReset) {
    XInputDigitizerMatrices matrices("");
    EXPECT_TRUE(matrices.Conflicting().empty());
    // With no connection, even a well-formed record cannot be reset.
    EXPECT_FALSE(matrices.ResetToIdentity({2, "Virtual core pointer", kServerMatrix, kShifted}));
}

TEST(XInputDigitizerMatricesTest, MatricesLeftOnTheDigitizersAreFoundAndResetToTheIdentity) {
    XInputStandIn stand;
    if (stand.DisplayName().empty()) GTEST_SKIP() << "no private X server with XInput 2 here";
    XInputDigitizerMatrices matrices(stand.DisplayName());
    EXPECT_TRUE(matrices.Conflicting().empty()) << "the server starts every device at the identity";

    stand.SetMatrix(kServerMatrix, kShifted);
    stand.SetMatrix(kDriverMatrix, {1, 0, 0, 0, 1, 0.1F, 0, 0, 1});
    // The other device also carries a shifted matrix, but its name lacks the prefix, so it must
    // not be found.
    stand.SetMatrix(kServerMatrix, kShifted, XInputStandIn::kOtherDevice);
    const std::vector<DeviceMatrix> found = matrices.Conflicting();
    ASSERT_EQ(found.size(), 2u) << "devices of other names are not the service's";
    // Server matrix first, driver matrix second, following the order of kProperties.
    EXPECT_EQ(found[0], (DeviceMatrix{stand.Device(), stand.DeviceName(), kServerMatrix, kShifted}));
    EXPECT_EQ(found[1].property, kDriverMatrix);
    EXPECT_FLOAT_EQ(found[1].values[5], 0.1F);

    // Same device number under another name stands for a number reused by a new device; the reset
    // must refuse and leave the matrix as it was.
    DeviceMatrix elsewhere = found[0];
    elsewhere.deviceName = "another device under the same number";
    EXPECT_FALSE(matrices.ResetToIdentity(elsewhere));
    EXPECT_EQ(stand.Matrix(kServerMatrix), kShifted);

    for (const DeviceMatrix& matrix : found) EXPECT_TRUE(matrices.ResetToIdentity(matrix)) << matrix.property;
    EXPECT_EQ(stand.Matrix(kServerMatrix), kIdentityMatrix);
    EXPECT_EQ(stand.Matrix(kDriverMatrix), kIdentityMatrix);
    EXPECT_EQ(stand.Matrix(kServerMatrix, XInputStandIn::kOtherDevice), kShifted) << "another device keeps its own";
    // The read-back inside ResetToIdentity and this scan agree that nothing is left to reset.
    EXPECT_TRUE(matrices.Conflicting().empty());
}

}  // namespace
}  // namespace platform
