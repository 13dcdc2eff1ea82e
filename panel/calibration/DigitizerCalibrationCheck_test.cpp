/*
 * Drives the digitizer check with fake matrices and scripted answers. It checks that one question
 * is asked, that the device the fake accepts is reset, and that the device it refuses is logged
 * and still conflicts afterwards.
 */
#include "panel/calibration/DigitizerCalibrationCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

TEST(DigitizerCalibrationCheckTest, AMatrixTheDesktopRefusesToResetIsLoggedAndTheOthersAreReset) {
    platform::FakeDigitizerMatrices matrices;
    // Element 2 is 0.1, so neither matrix is the identity and both devices count as conflicting.
    const std::array<float, 9> shifted = {1, 0, 0.1F, 0, 1, 0, 0, 0, 1};
    matrices.matrices = {{12, "Korvex Virtual Digitizer 0", "Coordinate Transformation Matrix", shifted},
                         {13, "Korvex Virtual Digitizer 1", "libinput Calibration Matrix", shifted}};
    // Device 12 refuses the reset, which makes it the source of the single log line.
    matrices.refusingDevices = {12};
    platform::ScriptedQuestions questions;
    // A single Yes is scripted, which covers the one question asked for both matrices.
    questions.answers = {true};
    std::vector<std::string> errors;
    DigitizerCalibrationCheck(matrices, questions, [&](const std::string& line) { errors.push_back(line); }).Run();
    EXPECT_EQ(questions.asked, std::vector<std::string>{kResetDigitizerText}) << "one question for every matrix";
    EXPECT_EQ(errors, std::vector<std::string>{" reset of the Coordinate Transformation Matrix of \"Korvex Virtual "
                                               "Digitizer 0\" failed\n"});
    // Only the refused device is still listed as conflicting after the run.
    const auto left = matrices.Conflicting();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].device, 12);
}

}  // namespace
}  // namespace KX_MT_Service
