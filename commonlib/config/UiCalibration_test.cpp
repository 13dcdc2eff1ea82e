/*
 * Tests how a ui_config calibration is read and judged. param0 to param15 of a calibration element
 * become the sixteen matrix elements. A text that is no finite number still reads as the number it
 * spells, so the later check can refuse it. Only an all-zero matrix counts as unset. Each refusal
 * text names the file, the place, the fault and the remedy, as one line or as a box for the local
 * user, and without the path in the reply to a peer's command.
 */
#include "commonlib/config/UiCalibration.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace KX_MT_Service {
namespace {

// A ui_config whose calibration has every param 0 but param5, written as `text`.
bool ReadWithParam5(const std::string& text, CalibrationMatrix& matrix) {
    // The root is ui_config with one calibration child that carries param0 through param15 as
    // attributes; with text "2.5", param5 reads param5="2.5" and the others read "0".
    std::string xml = "<ui_config><calibration";
    for (int i = 0; i < 16; ++i) {
        xml += " param" + std::to_string(i) + "=\"" + (i == 5 ? text : std::string("0")) + "\"";
    }
    xml += " /></ui_config>";
    tinyxml2::XMLDocument document;
    // The built text must parse, and each case's text goes into the attribute unescaped, so none
    // of the cases may hold a quote.
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    // ReadUiCalibration takes the reference points as well; defaults are passed here, and nothing
    // checks what happens to them.
    ReferencePoints points = DefaultReferencePoints();
    return ReadUiCalibration(*document.RootElement(), matrix, points);
}

// Every text must read successfully and keep NaN and infinities as written. Out-of-range exponents
// such as "1e999" or "0x1p99999" become an infinity of their sign, "-1e-999" underflows to zero,
// and an empty or non-numeric text reads as zero.
TEST(UiCalibrationTest, AParamThatIsNoFiniteNumberReadsAsWrittenForTheCheckToRefuse) {
    const double infinity = HUGE_VAL;
    struct Case {
        const char* text;
        double value;  // NaN for a NaN
    };
    const Case cases[] = {
        {"nan", NAN},       {"NaN", NAN},      {" -nan", NAN},   {"inf", infinity},
        {"-Infinity", -infinity}, {"1e999", infinity}, {"-1.5e999", -infinity}, {"0x1p99999", infinity},
        {"2.5", 2.5},       {"-1e-999", 0},    {"", 0},          {"abc", 0},
    };
    // A decimal comma of the program's locale, where there is one, changes nothing.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // If this locale is not installed, setlocale leaves the numeric locale as it was; the cases
    // must hold either way, and the saved name restores the locale at the end.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        CalibrationMatrix matrix{};
        ASSERT_TRUE(ReadWithParam5(c.text, matrix)) << c.text;
        // NaN never compares equal to itself, so it is tested with isnan.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(matrix[5])) << c.text;
        } else {
            // For "-1e-999" the read value may be negative zero, which still compares equal to 0.
            EXPECT_EQ(matrix[5], c.value) << c.text;
        }
        // param4 is written as 0 and must not pick up anything from its neighbour param5.
        EXPECT_EQ(matrix[4], 0.0);
    }
    std::setlocale(LC_NUMERIC, before.c_str());
}

// Any element other than zero, NaN included, makes the matrix count as set, so a NaN is not taken
// for an unset calibration but left for the check to refuse.
TEST(UiCalibrationTest, OnlySixteenZerosAreNoCalibration) {
    EXPECT_TRUE(IsUnsetCalibration(CalibrationMatrix{}));
    CalibrationMatrix matrix{};
    matrix[15] = 1;
    EXPECT_FALSE(IsUnsetCalibration(matrix));
    matrix[15] = NAN;
    EXPECT_FALSE(IsUnsetCalibration(matrix));
    EXPECT_FALSE(IsUnsetCalibration(kIdentityCalibration));
}

// The Line layout joins fault, consequence and remedy after the path with semicolons; the Box
// layout splits them into paragraphs separated by blank lines.
TEST(UiCalibrationTest, TheRefusalNamesTheFileWhatIsWrongAndWhatToDo) {
    const std::string path = "/home/user/.config/korvex/config.xml";
    const std::string line = RefusedCalibrationNotice(path, CalibrationFault::Degenerate, NoticeLayout::Line);
    EXPECT_EQ(line, path + ": its ui_config calibration is refused: the matrix folds the screen onto a point or a "
                           "line; touch goes on uncalibrated. Calibrate again in the panel (or Reset Calibration "
                           "there), or empty its param0 to param15.");
    const std::string box = RefusedCalibrationNotice(path, CalibrationFault::NotFinite, NoticeLayout::Box);
    EXPECT_EQ(box, path + ": its ui_config calibration is refused: the matrix has an element that is not a finite "
                          "number.\n\nTouch goes on uncalibrated.\n\nCalibrate again in the panel (or Reset "
                          "Calibration there), or empty its param0 to param15.");
}

// A place argument replaces the whole-file wording with the physical_screen or the
// sub_display_screen cell, and says touch stays uncalibrated only on that frame or display. It
// also asks to remove that calibration element instead of emptying the params.
TEST(UiCalibrationTest, AMembersAndACellsRefusalNameWhereTheyAre) {
    const std::string path = "/home/user/.config/korvex/config.xml";
    EXPECT_EQ(RefusedCalibrationNotice(path, CalibrationFault::Degenerate, NoticeLayout::Line,
                                       MemberCalibrationPlace("KXCB")),
              path + ": the calibration of its physical_screen \"KXCB\" is refused: the matrix folds the screen "
                     "onto a point or a line; touch goes on uncalibrated on that frame. Calibrate again in the panel "
                     "(or Reset Calibration there), or remove that calibration element.");
    EXPECT_EQ(RefusedCalibrationNotice(path, CalibrationFault::Divides, NoticeLayout::Line,
                                       CellCalibrationPlace("wall", 0, 1)),
              path + ": the calibration of its sub_display_screen row 0 column 1 of mds_configure \"wall\" is "
                     "refused: the matrix of its points divides by zero on the screen or turns part of it inside "
                     "out; touch goes on uncalibrated on that display. Calibrate again in the panel (or Reset "
                     "Calibration there), or remove that calibration element.");
    // What a peer sent.
    EXPECT_EQ(RefusedCalibrationCommand(CalibrationFault::OffScreen),
              "calibration refused, nothing is saved: the matrix puts the middle of the screen off the screen");
    // The command text carries no path and says that nothing is saved; for a cell, the fault is
    // told of the matrix of its points.
    EXPECT_EQ(RefusedCalibrationCommand(CalibrationFault::OffScreen, MemberCalibrationPlace("KXCB")),
              "calibration of physical_screen \"KXCB\" refused, nothing is saved: the matrix puts the middle of "
              "the screen off the screen");
    EXPECT_EQ(RefusedCalibrationCommand(CalibrationFault::Degenerate, CellCalibrationPlace("wall", 2, 3)),
              "calibration of sub_display_screen row 2 column 3 of mds_configure \"wall\" refused, nothing is "
              "saved: the matrix of its points folds the screen onto a point or a line");
}

}  // namespace
}  // namespace KX_MT_Service
