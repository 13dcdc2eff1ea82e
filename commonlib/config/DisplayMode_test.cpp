/*
 * Parses display_mode snippets through a local helper and checks targets, reference points,
 * duplicate serials, logging of bad input, and the false result when no screen is read.
 */
#include "commonlib/config/DisplayMode.h"

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// The document lives only inside this call; the modes are returned by value and hold no pointers
// into it.
std::map<std::u16string, ScreenDisplayMode> Parse(const char* text, bool* result = nullptr) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    std::map<std::u16string, ScreenDisplayMode> modes;
    const bool read = ParseScreenDisplayModes(*document.FirstChildElement(), modes);
    if (result != nullptr) *result = read;
    return modes;
}

// The second KX01 screen would give calibration 0, so first.calibration being 1 shows that the
// first record was kept.
TEST(ScreenDisplayModes, TargetsPointsAndTheFirstRecordOfASerial) {
    bool read = false;
    const auto modes = Parse(R"(<display_mode>
        <screen serial_number="KX01" calibration="Primary_Display" kxsdk_resolution="virtual_desktop"
                mouse_input="PRIMARY_DISPLAY">
            <calibration_expected_points point_0_x="100" point_0_y="200" point_3_x="30000" point_3_y="31000"
                                         point_1_x="40000" point_1_y="5" />
        </screen>
        <screen serial_number="KX01" calibration="virtual_desktop" />
        <screen serial_number="KX02" calibration="virtual_desktop" kxsdk_resolution="virtual_desktop"
                mouse_input="virtual_desktop" />
    </display_mode>)",
                             &read);
    EXPECT_TRUE(read);
    ASSERT_EQ(modes.size(), 2u);
    const ScreenDisplayMode& first = modes.at(u"KX01");
    EXPECT_EQ(first.calibration, 1);
    EXPECT_EQ(first.resolution, 0);
    EXPECT_EQ(first.mouseInput, 1);
    ReferencePoints expected = DefaultReferencePoints();
    expected[0] = {100, 200};
    expected[3] = {30000, 31000};  // point 1 is outside the touch square and stays
    EXPECT_EQ(first.referencePoints, expected);
    EXPECT_EQ(modes.at(u"KX02").referencePoints, DefaultReferencePoints());
}

// Here kxsdk_resolution holds unreadable text and mouse_input is absent; both are logged and give
// 0.
TEST(ScreenDisplayModes, BadTargetsAndAMissingSerialAreLoggedAndStillRead) {
    LogCapture log;
    bool read = false;
    const auto modes = Parse(R"(<display_mode>
        <screen calibration="primary_display" kxsdk_resolution="left" />
    </display_mode>)",
                             &read);
    const std::string text = log.Text();
    EXPECT_TRUE(read);
    ASSERT_EQ(modes.count(u""), 1u);
    EXPECT_EQ(modes.at(u"").calibration, 1);
    EXPECT_EQ(modes.at(u"").resolution, 0);
    EXPECT_TRUE(LogCapture::HasError(text, "fail to find serial_number atrribute in screen display mode.\n"));
    EXPECT_TRUE(LogCapture::HasError(text, "fail to parse left in the display mode.\n"));
    // The double space comes from the absent mouse_input, which is logged as empty text.
    EXPECT_TRUE(LogCapture::HasError(text, "fail to parse  in the display mode.\n"));
}

// Only screen children count, so other children leave the map empty and the result false.
TEST(ScreenDisplayModes, AnElementWithoutScreensReadsNothing) {
    bool read = true;
    EXPECT_TRUE(Parse("<display_mode><other /></display_mode>", &read).empty());
    EXPECT_FALSE(read);
}

}  // namespace
}  // namespace KX_MT_Service
