/*
 * These tests run the configuration stores against a real file. Each test writes a config.xml into
 * a temporary directory and loads it into the host's configuration. It then calls a store and
 * either rereads the saved file with tinyxml2 or compares the raw text to show that nothing was
 * written. SetUp destroys any earlier host and installs empty bindings, so each test gets a fresh
 * configuration and a host with a null server.
 */
#include "service/facade/ConfigStores.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "commonlib/config/ConfigValues.h"
#include "service/facade/GestureServerHost.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// A 4x4 matrix with ones at param0, param5, param10 and param15 and zeros elsewhere, so that the
// ui_config section parses.
const char* const kCalibration =
    "<calibration param0=\"1\" param1=\"0\" param2=\"0\" param3=\"0\" param4=\"0\" param5=\"1\""
    " param6=\"0\" param7=\"0\" param8=\"0\" param9=\"0\" param10=\"1\" param11=\"0\" param12=\"0\""
    " param13=\"0\" param14=\"0\" param15=\"1\"/>";

class ConfigStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Destroying first means the next GetGestureServerHost call builds a new host from the
        // empty bindings installed below.
        DestroyGestureServerHost();
        InstallGestureLayer({});
    }
    void TearDown() override { DestroyGestureServerHost(); }

    std::string Path() const { return dir_.str() + "config.xml"; }

    void LoadConfig(const std::string& sections) {
        dir_.WriteFile("config.xml", "<multitouch><gesture_tolerance/><server/>" + sections + "</multitouch>");
        // A `ui_config` without calibration fails the parse but is loaded and bound.
        GetGestureServerHost().Config().Load(Path());
        ASSERT_TRUE(GetGestureServerHost().Config().IsLoaded());
    }

    const tinyxml2::XMLElement* SavedRoot() {
        // Clear drops whatever an earlier call loaded before the file is read again.
        saved_.Clear();
        EXPECT_EQ(saved_.LoadFile(Path().c_str()), tinyxml2::XML_SUCCESS);
        return saved_.FirstChildElement();
    }

    testing_support::TempDir dir_;
    tinyxml2::XMLDocument saved_;
};

TEST_F(ConfigStoresTest, UiCalibrationIsSavedAndReadBack) {
    LoadConfig(std::string("<ui_config>") + kCalibration +
               "<calibration_expected_points point_0_x=\"100\" point_0_y=\"200\"/></ui_config>");
    CalibrationMatrix matrix{};
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        // Entries differ by 1.25e-7 each, so the round trip through the saved text must keep
        // enough digits for EXPECT_DOUBLE_EQ to match every one.
        matrix[i] = 0.5 + static_cast<double>(i) * 1.25e-7;
    }
    ASSERT_TRUE(StoreUiCalibration(matrix));
    const tinyxml2::XMLElement* calibration =
        SavedRoot()->FirstChildElement("ui_config")->FirstChildElement("calibration");
    ASSERT_NE(calibration, nullptr);
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        const std::string name = "param" + std::to_string(i);
        ASSERT_NE(calibration->Attribute(name.c_str()), nullptr) << name;
        EXPECT_DOUBLE_EQ(ParseConfigReal(calibration->Attribute(name.c_str())), matrix[i]) << name;
    }
    EXPECT_EQ(GetGestureServerHost().Config().UiCalibration(), matrix);

    ReferencePoints points{};
    ASSERT_TRUE(GetReferencePoints(points));
    EXPECT_EQ(points[0], (ReferencePoint{100, 200}));
    // Point 3 is not in the file, so its 24576,24576 comes from the configuration code rather than
    // from the test's data.
    EXPECT_EQ(points[3], (ReferencePoint{24576, 24576}));
}

TEST_F(ConfigStoresTest, UiStoresNeedTheUiConfigSection) {
    LoadConfig("");
    const std::string before = dir_.ReadFile("config.xml");
    CalibrationMatrix matrix{};
    matrix[0] = 2.0;
    EXPECT_FALSE(StoreUiCalibration(matrix));
    // Comparing the whole file text shows that the failed store saved nothing.
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);

    ReferencePoints points{};
    points[1] = ReferencePoint{7, 7};
    EXPECT_FALSE(GetReferencePoints(points));
    // The pre-filled point stays, which shows the output is left alone on failure.
    EXPECT_EQ(points[1], (ReferencePoint{7, 7}));
}

TEST_F(ConfigStoresTest, UiCalibrationWithoutCalibrationElementIsNotSaved) {
    LoadConfig("<ui_config/>");
    const std::string before = dir_.ReadFile("config.xml");
    // Here the section exists, so the failure comes from there being no calibration element to
    // write into.
    EXPECT_FALSE(StoreUiCalibration(CalibrationMatrix{}));
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
}

TEST_F(ConfigStoresTest, ScreenCalibrationGoesToTheMatchingPhysicalScreen) {
    LoadConfig(
        "<composite_screen group_id=\"1\" total_row=\"1\" total_col=\"2\">"
        "<physical_screen serial_number=\"AB12\"><calibration/></physical_screen>"
        "<physical_screen serial_number=\"CD34\"><calibration/></physical_screen>"
        "</composite_screen>");
    PhysicalScreenConfig screen;
    // The lower-case serial still selects the screen marked CD34, as the assertions on the second
    // physical_screen show.
    screen.serialNumber = u"cd34";
    screen.calibration.rowInMatrix = 0;
    screen.calibration.colInMatrix = 1;
    screen.calibration.matrix[3] = 1.5e-6;
    ASSERT_TRUE(SaveScreenCalibration(screen));
    const tinyxml2::XMLElement* second =
        SavedRoot()->FirstChildElement("composite_screen")->FirstChildElement("physical_screen")->NextSiblingElement();
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->Attribute("col_in_matrix"), "1");
    EXPECT_DOUBLE_EQ(ParseConfigReal(second->FirstChildElement("calibration")->Attribute("param3")), 1.5e-6);

    const std::string before = dir_.ReadFile("config.xml");
    screen.serialNumber = u"EF56";
    // No screen has serial EF56, so the write fails and the file stays exactly as before.
    EXPECT_FALSE(SaveScreenCalibration(screen));
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
}

TEST_F(ConfigStoresTest, DeviceMarkersOfTheUnboundSection) {
    // The file gives dev1 a height of 40, yet the getter answers 0 and neither writer touches the
    // file.
    LoadConfig("<device_option><only_x_side><dev1 height=\"40\"/></only_x_side></device_option>");
    const std::string before = dir_.ReadFile("config.xml");
    EXPECT_TRUE(IsDeviceScaled(u"dev1"));
    MarkDeviceScaled(u"dev1");
    SetDeviceHeight(u"dev1", 55);
    EXPECT_EQ(GetDeviceHeight(u"dev1"), 0);
    EXPECT_EQ(dir_.ReadFile("config.xml"), before);
}

}  // namespace
}  // namespace KX_MT_Service
