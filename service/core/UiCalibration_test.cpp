// Calibration, device information and rescale requests of SDK user-interface
// clients on simulated frames opened as a single screen, as composite members
// and as a multi-display grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <tinyxml2.h>

#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/config/CalibrationTestCases.h"
#include "commonlib/text/StringHelpers.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/ControlProtocol.h"
#include "service/core/ServiceContext.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/core/testing/SimulatedFramePath.h"
#include "service/core/testing/UiCommandFixture.h"
#include "service/facade/GestureServerHost.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

const CalibrationMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::string FrameLine(const std::string& serial) {
    return "frame " + serial + " firmware=0x0140 leds=160,90 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n";
}

// The default text with a calibrated user interface (the grid is read only
// then), the configured reference points and the extra sections.
std::string ConfigText(const std::string& sections,
                       const calibration_cases::Params& params = calibration_cases::ParamsOf(kIdentity)) {
    std::string text = kDefaultConfigText;
    const std::string uiEnd = "</ui_config>";
    const std::size_t calibration = text.find("<calibration param0");
    text.replace(calibration, text.find("/>", calibration) + 2 - calibration,
                 calibration_cases::CalibrationElement(params));
    text.insert(text.find(uiEnd), "<calibration_expected_points point_0_x=\"4096\" point_0_y=\"4096\" "
                                  "point_1_x=\"28672\" point_1_y=\"4096\" point_2_x=\"4096\" point_2_y=\"28672\" "
                                  "point_3_x=\"28672\" point_3_y=\"28672\" />");
    text.insert(text.rfind("</multitouch>"), sections);
    return text;
}

// Four measured corners, each shifted from the configured points by (dx, dy).
UiArguments ShiftedCorners(int dx, int dy) {
    return {0, 0, 4096 + dx, 4096 + dy, 28672 + dx, 4096 + dy, 4096 + dx, 28672 + dy, 28672 + dx, 28672 + dy};
}

// Where the matrix puts the point.
std::pair<double, double> Map(const CalibrationMatrix& matrix, double x, double y) {
    double outX = 0;
    double outY = 0;
    EXPECT_TRUE(ApplyMatrix(matrix, x, y, outX, outY));
    return {outX, outY};
}

// Frames KXCA and KXCB side by side as one composite screen.
constexpr char kCompositeSections[] =
    "<composite_screen group_id=\"1\" total_row=\"1\" total_col=\"2\">"
    "<physical_screen serial_number=\"KXCA\" row_in_matrix=\"0\" col_in_matrix=\"0\">"
    "<calibration /></physical_screen>"
    "<physical_screen serial_number=\"KXCB\" row_in_matrix=\"0\" col_in_matrix=\"1\">"
    "<calibration /></physical_screen>"
    "</composite_screen>\n";

class UiCalibrationTest : public core_testing::UiCommandFixture {
protected:
    void Start(const std::string& scenario, const std::string& sections,
               const calibration_cases::Params& params = calibration_cases::ParamsOf(kIdentity)) {
        dir_.WriteFile("frames.scenario", scenario);
        setenv("KORVEX_SIM_FRAMES", (dir_.str() + "frames.scenario").c_str(), 1);
        // Digitizers for every grid cell, writing to a file.
        setenv("KORVEX_DIGITIZER_LOG", (dir_.str() + "digitizer.log").c_str(), 1);
        setenv("KORVEX_VIRTUAL_DIGITIZERS", "2", 1);
        StartContext(ConfigText(sections, params));
    }

    void TearDown() override {
        UiCommandFixture::TearDown();
        unsetenv("KORVEX_SIM_FRAMES");
        unsetenv("KORVEX_DIGITIZER_LOG");
        unsetenv("KORVEX_VIRTUAL_DIGITIZERS");
    }

    // Opens the frame with the control command and waits until it has
    // described itself, so that later descriptions come at once.
    void Open(const char* command, const std::string& serial) {
        const std::size_t before = state_->deviceInfos.size();
        const std::u16string path = core_testing::FramePathOf(StringToWideString(serial));
        ASSERT_FALSE(path.empty()) << "no simulated frame " << serial;
        const auto message =
            MessageBuilder(command).WideString(path).WideString(StringToWideString(serial)).Int32(1).Data();
        ASSERT_TRUE(context_->DispatchControlMessage(message));
        ASSERT_TRUE(testing_support::WaitUntil([&] { return state_->deviceInfos.size() > before; }));
    }

    // The 16 values of the saved `physical_screen` calibration of the serial.
    CalibrationMatrix SavedMemberMatrix(const std::string& serial) {
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.LoadFile(configPath().c_str()), tinyxml2::XML_SUCCESS);
        CalibrationMatrix matrix{};
        for (auto* group = document.RootElement()->FirstChildElement("composite_screen"); group;
             group = group->NextSiblingElement("composite_screen")) {
            for (auto* screen = group->FirstChildElement("physical_screen"); screen;
                 screen = screen->NextSiblingElement("physical_screen")) {
                if (serial != screen->Attribute("serial_number")) continue;
                const auto* calibration = screen->FirstChildElement("calibration");
                EXPECT_NE(calibration, nullptr);
                for (int i = 0; calibration && i < 16; ++i) {
                    matrix[i] = calibration->DoubleAttribute(("param" + std::to_string(i)).c_str(), -1);
                }
            }
        }
        return matrix;
    }

};

TEST_F(UiCalibrationTest, SingleScreenMeasuresRawPositionsAndGetsItsMatrixBack) {
    Start(FrameLine("KXS1"), "");
    Open("OpenUSB", "KXS1");

    const CalibrationMatrix shifted{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 300, -200, 0, 1};
    ASSERT_TRUE(context_->DispatchControlMessage(core_testing::SetTransMessage(shifted)));
    CalibrationMatrix matrix{};
    ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
    ASSERT_EQ(matrix, shifted);

    EXPECT_EQ(Run(1, {"KXS1"}), BuildReplyToUi(1, {0, 0}));
    ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
    EXPECT_EQ(matrix, kIdentity);
    EXPECT_EQ(Run(2, {1}), BuildReplyToUi(2, {0}));
    ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
    EXPECT_EQ(matrix, shifted);

    // Measured points 100 to the left of the configured ones: the new matrix
    // moves them back, and is what the screen uses.
    EXPECT_EQ(Run(2, {0, "KXS1", 0, ShiftedCorners(-100, 0)}), BuildReplyToUi(2, {0}));
    ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
    const auto [x, y] = Map(matrix, 4096 - 100, 28672);
    EXPECT_NEAR(x, 4096, 0.01);
    EXPECT_NEAR(y, 28672, 0.01);

    // A reset maps the default points onto the configured ones.
    EXPECT_EQ(Run(5, {}), BuildReplyToUi(5, {0}));
    ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
    const auto [resetX, resetY] = Map(matrix, 24576, 8192);
    EXPECT_NEAR(resetX, 28672, 0.01);
    EXPECT_NEAR(resetY, 4096, 0.01);

    // The description goes to every client instead of a direct reply.
    state_->uiMessages.clear();
    EXPECT_EQ(Run(3, {}), "");
    ASSERT_EQ(state_->uiMessages.size(), 1u);
    EXPECT_NE(state_->uiMessages[0].find("KXS1"), std::string::npos);

    // This frame has no light-level reset, which counts as done.
    EXPECT_EQ(Run(4, {"KXS1"}), BuildReplyToUi(4, {0, "KXS1"}));
}

TEST_F(UiCalibrationTest, AConfiguredCalibrationThatFoldsTheScreenIsNotUsed) {
    for (const auto& c : calibration_cases::ConfiguredCalibrations()) {
        SCOPED_TRACE(c.what);
        context_.reset();
        scoped_.reset();
        Start(FrameLine("KXS1"), "", c.params);
        Open("OpenUSB", "KXS1");
        CalibrationMatrix matrix{};
        ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
        EXPECT_EQ(matrix, c.fault == CalibrationFault::None ? calibration_cases::kSampleCalibration : kIdentity);
    }
}

TEST_F(UiCalibrationTest, MeasuredCornersThatFoldTheScreenAreRefusedAndNothingIsSaved) {
    Start(FrameLine("KXS1"), "");
    Open("OpenUSB", "KXS1");
    const std::string before = dir_.ReadFile("config.xml");
    // The top right and the bottom right target touched the other way round.
    const UiArguments swapped = {0, 0, 4096, 4096, 28672, 28672, 4096, 28672, 28672, 4096};
    EXPECT_EQ(Run(2, {0, "KXS1", 0, swapped}), BuildReplyToUi(2, {1}));
    CalibrationMatrix matrix{};
    ASSERT_TRUE(context_->SingleScreenCalibration(matrix));
    EXPECT_EQ(matrix, kIdentity);
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
    EXPECT_EQ(Run(2, {0, "KXS1", 0, ShiftedCorners(30, 0)}), BuildReplyToUi(2, {0}));
}

TEST_F(UiCalibrationTest, CompositeMembersAreCalibratedOneByOneAndStored) {
    Start(FrameLine("KXCA") + FrameLine("KXCB"), kCompositeSections);
    Open("OpenComposite", "KXCA");
    Open("OpenComposite", "KXCB");

    // Measuring starts from the identity.
    EXPECT_EQ(Run(1, {"KXCB"}), BuildReplyToUi(1, {0, 0}));
    const CalibrationMatrix begun = SavedMemberMatrix("KXCB");
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(begun[i], kIdentity[i], 1e-9) << i;

    EXPECT_EQ(Run(2, {0, "KXCB", 2, ShiftedCorners(0, 250)}), BuildReplyToUi(2, {0}));
    const auto [x, y] = Map(SavedMemberMatrix("KXCB"), 28672, 4096 + 250);
    EXPECT_NEAR(x, 28672, 0.01);
    EXPECT_NEAR(y, 4096, 0.01);

    // A frame that is not attached cannot be calibrated.
    EXPECT_EQ(Run(2, {0, "KXCC", 2, ShiftedCorners(0, 250)}), BuildReplyToUi(2, {1}));

    // A reset gives every member the mapping from the default points.
    EXPECT_EQ(Run(5, {}), BuildReplyToUi(5, {0}));
    for (const char* serial : {"KXCA", "KXCB"}) {
        const auto [resetX, resetY] = Map(SavedMemberMatrix(serial), 8192, 24576);
        EXPECT_NEAR(resetX, 4096, 0.01) << serial;
        EXPECT_NEAR(resetY, 28672, 0.01) << serial;
    }

    state_->uiMessages.clear();
    EXPECT_EQ(Run(3, {}), "");
    EXPECT_EQ(state_->uiMessages.size(), 2u);
    EXPECT_EQ(Run(4, {"KXCA"}), BuildReplyToUi(4, {0, "KXCA"}));
    EXPECT_EQ(Run(4, {"KXCZ"}), BuildReplyToUi(4, {1, "KXCZ"}));
}

// Frame KXG1 laid over two displays side by side.
constexpr char kGridSections[] =
    "<multi_display_screen_manager>"
    "<multi_display_screen serial_number=\"KXG1\" configure_name=\"wall\" />"
    "<mds_configure name=\"wall\" total_row=\"1\" total_col=\"2\" display_monitor_mode=\"respective\">"
    "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"0\"><calibration /></sub_display_screen>"
    "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"1\"><calibration /></sub_display_screen>"
    "</mds_configure>"
    "</multi_display_screen_manager>\n";

TEST_F(UiCalibrationTest, AMembersOrACellsMeasuredPointsThatFoldTheirScreenAreRefusedAndNothingIsSaved) {
    // The top right and the bottom right target touched the other way round.
    const UiArguments swapped = {0, 0, 4096, 4096, 28672, 28672, 4096, 28672, 28672, 4096};
    Start(FrameLine("KXCA") + FrameLine("KXCB"), kCompositeSections);
    Open("OpenComposite", "KXCA");
    Open("OpenComposite", "KXCB");
    EXPECT_EQ(Run(2, {0, "KXCB", 2, ShiftedCorners(0, 250)}), BuildReplyToUi(2, {0}));
    std::string before = dir_.ReadFile("config.xml");
    EXPECT_EQ(Run(2, {0, "KXCB", 2, swapped}), BuildReplyToUi(2, {1}));
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);

    context_.reset();
    scoped_.reset();
    Start(FrameLine("KXG1"), kGridSections);
    Open("OpenUSB", "KXG1");
    const UiArguments left = {0, 0, 4000, 8100, 12300, 8200, 4100, 24500, 12200, 24600};
    const UiArguments crossed = {0, 1, 20480, 8192, 28672, 24576, 20480, 24576, 28672, 8192};
    before = dir_.ReadFile("config.xml");
    EXPECT_EQ(Run(2, {0, "KXG1", 1, left, crossed}), BuildReplyToUi(2, {1}));
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
    SubDisplayMap stored;
    ASSERT_TRUE(GetGestureServerHost().Config().GetSubDisplays(u"KXG1", stored));
    EXPECT_EQ(stored.at(GridCell{0, 0}).points, ReferencePoints{});
}
TEST_F(UiCalibrationTest, ClosingTheGridTellsTheUiClients) {
    Start(FrameLine("KXG1"), kGridSections);
    Open("OpenUSB", "KXG1");
    state_->uiMessages.clear();
    // Opening again closes the open grid first.
    Open("OpenUSB", "KXG1");
    EXPECT_EQ(std::count(state_->uiMessages.begin(), state_->uiMessages.end(), BuildReplyToUi(10, {"KXG1"})), 1);
}

TEST_F(UiCalibrationTest, GridCellsAreCalibratedFromTheClientsCells) {
    Start(FrameLine("KXG1"), kGridSections);
    Open("OpenUSB", "KXG1");

    EXPECT_EQ(Run(1, {"KXG1"}), BuildReplyToUi(1, {0, 0}));
    EXPECT_EQ(Run(1, {"KXOTHER"}), BuildReplyToUi(1, {1, 0}));

    const UiArguments left = {0, 0, 4000, 8100, 12300, 8200, 4100, 24500, 12200, 24600};
    const UiArguments right = {0, 1, 20400, 8000, 28700, 8100, 20500, 24400, 28600, 24700};
    EXPECT_EQ(Run(2, {0, "KXG1", 1, left, right}), BuildReplyToUi(2, {0}));
    SubDisplayMap stored;
    ASSERT_TRUE(GetGestureServerHost().Config().GetSubDisplays(u"KXG1", stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at(GridCell{0, 1}).points[3].x, 28600);
    EXPECT_EQ(stored.at(GridCell{0, 0}).points[0].y, 8100);

    // A cell that is not a row, a column and four points is refused.
    EXPECT_EQ(Run(2, {0, "KXG1", 1, left, UiArguments{0, 1, 2}}), BuildReplyToUi(2, {1}));

    // A reset stores the default points placed into each cell.
    EXPECT_EQ(Run(5, {}), BuildReplyToUi(5, {0}));
    ASSERT_TRUE(GetGestureServerHost().Config().GetSubDisplays(u"KXG1", stored));
    EXPECT_EQ(stored.at(GridCell{0, 1}).points[0].x, 8192 / 2 + 16384);
    EXPECT_EQ(stored.at(GridCell{0, 1}).points[3].y, 24576);

    // The grid describes itself, yet the request counts as failed.
    state_->uiMessages.clear();
    EXPECT_EQ(Run(3, {}), BuildReplyToUi(3, {1}));
    EXPECT_EQ(state_->uiMessages.size(), 1u);
}

}  // namespace
}  // namespace KX_MT_Service
