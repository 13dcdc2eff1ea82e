/*
 * Tests ServiceConfig's load, parse, save and restore rules against files written into temporary
 * folders, the built-in text, and the shipped file the build places beside the console program.
 * ConfigWith builds a small document whose gesture_tolerance and server sections make Parse read
 * the given ui_config, and kScreens holds composite and multi-display sections for the calibration
 * write tests. Most tests load, change through a setter, save, then load a second ServiceConfig
 * from the same file, so each result is checked in what was actually written and not only in
 * memory. Standard error and the error log are captured where a test checks what was said.
 */
#include "service/config/ServiceConfig.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"
#include "service/config/DefaultConfigText.h"
#include "service/config/TuioSettings.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// The shipped file as the build places it beside the programs; the test's
// working folder is no guide to the source tree.
std::filesystem::path ShippedConfigPath() {
    // KORVEX_CONSOLE_PATH is a macro from the build; only its folder is used.
    return std::filesystem::path(KORVEX_CONSOLE_PATH).parent_path() / "config.xml";
}

std::string ReadAll(const std::filesystem::path& path) {
    // Binary mode keeps line endings as stored, so the byte comparison with the built-in text
    // below does not depend on the platform; a file that cannot be opened gives an empty string,
    // which the first test asserts against.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool SameBits(const CalibrationMatrix& a, const CalibrationMatrix& b) {
    // Compares the raw bytes of all sixteen doubles, so values that == calls equal, such as 0.0
    // and -0.0, still differ; a match shows the saved text carried each value exactly.
    return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// The four sections the default text is expected to bind.
constexpr ConfigSection kBound[] = {ConfigSection::GestureTolerance, ConfigSection::Server,
                                    ConfigSection::UiConfig, ConfigSection::RecordOption};
// The sections that read null after loading the default text; Parse does bind Tuio and
// MultiDisplayScreenManager when the file has them, as the binding test shows for Tuio.
constexpr ConfigSection kNeverBound[] = {
    ConfigSection::Tuio,         ConfigSection::CoordinateOption,     ConfigSection::DeviceOption,
    ConfigSection::DisplayMode,  ConfigSection::TaskbarOptimization,  ConfigSection::CharmbarOptimization,
    ConfigSection::UiOptions,    ConfigSection::DigitizerOptions,     ConfigSection::WinNativeTouch,
    ConfigSection::MultiDisplayScreenManager,
};

// param0 through param15 hold 1 through 16, so param3 reads 4 and param15 reads 16 in the checks
// below.
const char* const kFullCalibration =
    R"(<calibration param0="1" param1="2" param2="3" param3="4" param4="5" param5="6" param6="7" param7="8"
        param8="9" param9="10" param10="11" param11="12" param12="13" param13="14" param14="15" param15="16" />)";

std::string ConfigWith(const std::string& uiConfig, const std::string& more = "") {
    // gesture_tolerance and server are included because Parse reads ui_config only when both are
    // present; `more` goes after ui_config inside the root.
    return "<multitouch><gesture_tolerance /><server /><ui_config>" + uiConfig + "</ui_config>" + more +
           "</multitouch>";
}

// The shipped file is the built-in text with one more section: the network
// outputs, both off, so that the panel's settings can turn them on.
constexpr char kShippedTuioSection[] =
    "\t<tuio tuio_support=\"false\" flash_tuio_support=\"false\">\n"
    "\t\t<server type=\"udp\" host=\"127.0.0.1\" port=\"3333\" />\n"
    "\t\t<server type=\"tcp\" host=\"127.0.0.1\" port=\"3000\" />\n"
    "\t</tuio>\n";

TEST(ServiceConfig, ShippedFileIsTheBuiltInTextWithTheTuioSectionAndLoadsAlike) {
    const std::string shipped = ReadAll(ShippedConfigPath());
    ASSERT_FALSE(shipped.empty()) << ShippedConfigPath();
    std::string expected = kDefaultConfigText;
    // The section goes in just before the last closing root tag, as the root's last child.
    expected.insert(expected.rfind("</multitouch>"), kShippedTuioSection);
    EXPECT_EQ(shipped, expected);

    testing_support::TempDir dir;
    dir.WriteFile("builtin.xml", kDefaultConfigText);
    ServiceConfig fromText;
    ServiceConfig fromShipped;
    ASSERT_TRUE(fromText.Load(dir.str() + "builtin.xml"));
    ASSERT_TRUE(fromShipped.Load(ShippedConfigPath().string()));
    EXPECT_TRUE(SameBits(fromText.UiCalibration(), fromShipped.UiCalibration()));
    EXPECT_EQ(fromText.GetReferencePoints(), fromShipped.GetReferencePoints());
    EXPECT_EQ(fromText.MultiDisplayConfigs(), fromShipped.MultiDisplayConfigs());
    EXPECT_EQ(fromText.GetDigitizerOptions(), fromShipped.GetDigitizerOptions());
    // Every section but Tuio must be bound, or unbound, alike in both loads.
    for (std::size_t i = 0; i < kConfigSectionCount; ++i) {
        const auto section = static_cast<ConfigSection>(i);
        if (section == ConfigSection::Tuio) continue;
        EXPECT_EQ(fromText.Section(section) == nullptr, fromShipped.Section(section) == nullptr) << i;
    }
    EXPECT_EQ(fromText.Section(ConfigSection::Tuio), nullptr);
    ASSERT_NE(fromShipped.Section(ConfigSection::Tuio), nullptr);
    EXPECT_STREQ(fromShipped.Section(ConfigSection::Tuio)->Attribute("tuio_support"), "false");
    EXPECT_STREQ(fromShipped.Section(ConfigSection::Tuio)->Attribute("flash_tuio_support"), "false");
}

TEST(ServiceConfig, DefaultTextBindsItsFourSectionsAndNothingElse) {
    LogCapture log;
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", kDefaultConfigText);
    ServiceConfig config;
    ASSERT_TRUE(config.Load(dir.str() + "config.xml"));
    for (ConfigSection section : kBound) {
        EXPECT_NE(config.Section(section), nullptr) << static_cast<int>(section);
    }
    for (ConfigSection section : kNeverBound) {
        EXPECT_EQ(config.Section(section), nullptr) << static_cast<int>(section);
    }
    // The default text's calibration compares equal to a value-initialized matrix, and the
    // reference points stay at their construction defaults.
    EXPECT_EQ(config.UiCalibration(), CalibrationMatrix{});
    EXPECT_EQ(config.GetReferencePoints(), DefaultReferencePoints());
    EXPECT_EQ(config.GetDigitizerOptions(), DigitizerOptionsSet{});
    EXPECT_STREQ(config.Section(ConfigSection::RecordOption)->Attribute("log"), "false");

    const std::string text = log.Text();
    // These three lines are logged even for the default text, which has no tuio, digitizer_options
    // or manager section.
    EXPECT_TRUE(LogCapture::HasError(text, " get the tuio ele fail\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " get digitizer_options ele fail\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " get the multi display screen manager ele fail\n"));
}

TEST(ServiceConfig, BindingRulesOfTheParse) {
    testing_support::TempDir dir;
    // Another root name, a second `server` and sections the object never binds.
    dir.WriteFile("config.xml", R"(<other>
        <server id="first" /><server id="second" />
        <tuio /><record_option /><display_mode /><coordinate_option /><taskbar_optimization />
        <charmbar_optimization /><digitizer_options><global /></digitizer_options>
    </other>)");
    ServiceConfig config;
    EXPECT_TRUE(config.Load(dir.str() + "config.xml"));
    ASSERT_NE(config.Section(ConfigSection::Server), nullptr);
    // Only the first `server` is bound, and the root's name, here "other", does not matter.
    EXPECT_STREQ(config.Section(ConfigSection::Server)->Attribute("id"), "first");
    EXPECT_NE(config.Section(ConfigSection::Tuio), nullptr);
    EXPECT_NE(config.Section(ConfigSection::RecordOption), nullptr);
    for (ConfigSection section : {ConfigSection::DisplayMode, ConfigSection::CoordinateOption,
                                  ConfigSection::TaskbarOptimization, ConfigSection::CharmbarOptimization,
                                  ConfigSection::DigitizerOptions}) {
        EXPECT_EQ(config.Section(section), nullptr) << static_cast<int>(section);
    }
    // The map starts with one entry, so the size check shows LoadDisplayModes leaves it untouched.
    std::map<std::u16string, ScreenDisplayMode> modes{{u"keep", ScreenDisplayMode{}}};
    EXPECT_FALSE(config.LoadDisplayModes(modes));
    EXPECT_EQ(modes.size(), 1u);
}

TEST(ServiceConfig, UiCalibrationReadRules) {
    // Each case gives the file, the expected Load result, param3, and reference points 2 and 3;
    // points not set by the file keep the defaults {8192, 24576} and {24576, 24576}, and a failed
    // read stores none of the params present, so param3 stays 0.
    const struct {
        const char* name;
        std::string file;
        bool result;
        double param3;
        ReferencePoint point2;
        ReferencePoint point3;
    } cases[] = {
        {"full", ConfigWith(kFullCalibration), true, 4.0, {8192, 24576}, {24576, 24576}},
        {"text without digits reads 0",
         ConfigWith(R"(<calibration param0="1" param1="1" param2="1" param3="abc" param4="1" param5="1" param6="1"
             param7="1" param8="1" param9="1" param10="1" param11="1" param12="1" param13="1" param14="1"
             param15="1" />)"),
         true, 0.0, {8192, 24576}, {24576, 24576}},
        {"missing param3 keeps the old matrix whole",
         ConfigWith(R"(<calibration param0="1" param1="2" param2="3" />)"), false, 0.0, {8192, 24576},
         {24576, 24576}},
        {"half a point is ignored",
         ConfigWith(std::string(kFullCalibration) +
                    R"(<calibration_expected_points point_0_x="1" point_0_y="2" point_2_x="5" point_3_x="7"
                        point_3_y="8" />)"),
         true, 4.0, {8192, 24576}, {7, 8}},
        {"a point outside the touch square is ignored",
         ConfigWith(std::string(kFullCalibration) +
                    R"(<calibration_expected_points point_3_x="70000" point_3_y="8" />)"),
         true, 4.0, {8192, 24576}, {24576, 24576}},
        {"no calibration element", ConfigWith(""), false, 0.0, {8192, 24576}, {24576, 24576}},
        {"without gesture_tolerance the calibration is not read",
         std::string("<multitouch><server /><ui_config /></multitouch>"), true, 0.0, {8192, 24576},
         {24576, 24576}},
    };
    // Each case gets its own folder and object, so no state carries between cases.
    for (const auto& c : cases) {
        testing_support::TempDir dir;
        dir.WriteFile("config.xml", c.file);
        ServiceConfig config;
        EXPECT_EQ(config.Load(dir.str() + "config.xml"), c.result) << c.name;
        EXPECT_EQ(config.UiCalibration()[3], c.param3) << c.name;
        EXPECT_EQ(config.GetReferencePoints()[2], c.point2) << c.name;
        EXPECT_EQ(config.GetReferencePoints()[3], c.point3) << c.name;
        // Only when the whole matrix was read does the last entry hold param15's 16.
        if (c.result && c.param3 == 4.0) {
            EXPECT_EQ(config.UiCalibration()[15], 16.0) << c.name;
        }
    }
}

TEST(ServiceConfig, MissingCalibrationIsLoggedAndSkipsTheMultiDisplaySection) {
    LogCapture log;
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", ConfigWith(R"(<calibration param0="1" />)",
                                           R"(<multi_display_screen_manager>
                                                <mds_configure name="m" total_row="1" total_col="1" />
                                                <multi_display_screen serial_number="S1" configure_name="m" />
                                              </multi_display_screen_manager>)"));
    ServiceConfig config;
    // The calibration has only param0, so reading fails at param1, Load returns false and Parse
    // stops before the manager: serial S1 is never registered.
    EXPECT_FALSE(config.Load(dir.str() + "config.xml"));
    EXPECT_FALSE(config.MultiDisplayConfigs().ContainsSerial(u"S1"));
    EXPECT_TRUE(LogCapture::HasError(log.Text(), " not find param1 attribute\n"));
}

TEST(ServiceConfig, SavedCalibrationReadsBackBitForBit) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", kDefaultConfigText);
    ServiceConfig config;
    ASSERT_TRUE(config.Load(dir.str() + "config.xml"));
    CalibrationMatrix matrix;
    for (int i = 0; i < 16; ++i) {
        // Values such as 2/3 times -1e-7 for i = 1 have no short decimal form, so only a save that
        // writes every double at full precision reads back identical bits.
        matrix[i] = (i + 1) / 3.0 * (i % 2 ? -1e-7 : 1.0);
    }
    ASSERT_TRUE(config.SetUiCalibration(matrix));
    // SaveAndParse parses the saved document again, so the matrix checked next already comes from
    // the written text.
    ASSERT_TRUE(config.SaveAndParse());
    EXPECT_TRUE(SameBits(config.UiCalibration(), matrix));

    ServiceConfig again;
    ASSERT_TRUE(again.Load(dir.str() + "config.xml"));
    EXPECT_TRUE(SameBits(again.UiCalibration(), matrix));
    // The whole document is rewritten by the save, so the other sections are still there.
    EXPECT_NE(again.Section(ConfigSection::Server), nullptr);
}

TEST(ServiceConfig, FailedLoadNeverLeadsToASave) {
    // ui_config is never closed, and the close tag on the third line does not match it.
    const char* broken = "<multitouch>\n<server>\n<ui_config></multitouch>";
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", broken);
    ServiceConfig config;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.Load(dir.str() + "config.xml"));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("load cfg file:" + dir.str() + "config.xml failed:", 0), 0u);
    // The row of the failure counted from 1; the library keeps no column.
    EXPECT_NE(printed.find(",(3,0)\n"), std::string::npos) << printed;
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(config.Section(ConfigSection::Server), nullptr);
    EXPECT_FALSE(config.SetUiCalibration(CalibrationMatrix{}));
    // Even a root added by hand after the failed load does not make the document savable.
    config.Document().InsertFirstChild(config.Document().NewElement("multitouch"));
    EXPECT_FALSE(config.Save());
    EXPECT_FALSE(config.SaveAndParse());
    // The broken file is left exactly as it was.
    EXPECT_EQ(dir.ReadFile("config.xml"), broken);

    ServiceConfig missing;
    EXPECT_FALSE(missing.Load(dir.str() + "absent.xml"));
    EXPECT_FALSE(missing.Save());
    // No save after a failed load may create the missing file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.xml"));
}

// The shipped file stays as shipped: the first save writes the user's copy
// (the shipped content with the change), every later load reads that copy.
TEST(ServiceConfig, SavesGoToTheUsersCopyWhichLaterLoadsRead) {
    testing_support::TempDir dir;
    testing_support::WriteBytes(dir.path() / "program/config.xml", kDefaultConfigText);
    // The first path is the shipped file and the second the user's copy; the home folder does not
    // exist yet, so the first load reads the shipped file and the first save must make the folder.
    const ConfigFileLocation location(dir.str() + "program/config.xml", dir.str() + "home/korvex/config.xml");
    ServiceConfig config;
    ASSERT_TRUE(config.Load(location));
    EXPECT_EQ(config.FileName(), dir.str() + "program/config.xml");
    CalibrationMatrix matrix{};
    matrix[0] = 1.5;
    ASSERT_TRUE(config.SetUiCalibration(matrix));
    ASSERT_TRUE(config.SaveAndParse());
    EXPECT_EQ(config.FileName(), dir.str() + "home/korvex/config.xml");
    // The shipped file is unchanged byte for byte.
    EXPECT_EQ(dir.ReadFile("program/config.xml"), kDefaultConfigText);
    const std::string copy = dir.ReadFile("home/korvex/config.xml");
    EXPECT_NE(copy.find("param0=\"1.5\""), std::string::npos) << copy;
    EXPECT_NE(copy.find("<gesture_tolerance>"), std::string::npos) << "seeded with the whole shipped file";

    ServiceConfig again;
    ASSERT_TRUE(again.Load(location));
    EXPECT_EQ(again.FileName(), dir.str() + "home/korvex/config.xml");
    EXPECT_EQ(again.UiCalibration()[0], 1.5);
}

// A user's copy cut off mid-file is passed over for the shipped file, so that
// the service goes on with the shipped settings, and it is never saved over:
// each is said once on standard error, with what to do.
TEST(ServiceConfig, AUsersCopyThatDoesNotParseIsPassedOverForTheShippedFileAndKept) {
    testing_support::TempDir dir;
    testing_support::WriteBytes(dir.path() / "program/config.xml", kDefaultConfigText);
    // The first half of the built-in text, cut mid-file so that it cannot parse.
    const std::string cut(kDefaultConfigText, std::string(kDefaultConfigText).size() / 2);
    testing_support::WriteBytes(dir.path() / "home/config.xml", cut);
    const std::string copy = dir.str() + "home/config.xml";
    ServiceConfig config;
    testing::internal::CaptureStderr();
    // Load still succeeds by falling back to the shipped file, and FileName names that file.
    EXPECT_TRUE(config.Load(ConfigFileLocation(dir.str() + "program/config.xml", copy)));
    EXPECT_EQ(config.FileName(), dir.str() + "program/config.xml");
    EXPECT_NE(config.Section(ConfigSection::Server), nullptr);
    const CalibrationMatrix shipped = config.UiCalibration();
    // CalibrationMatrix{2.5} sets only the first entry; the rest are zero.
    ASSERT_TRUE(config.SetUiCalibration(CalibrationMatrix{2.5}));
    EXPECT_FALSE(config.Save());
    // The refused save called DiscardChanges, so the in-memory calibration is back to the shipped
    // one.
    EXPECT_EQ(config.UiCalibration(), shipped) << "the refused change leaves the document";
    // A second refusal says nothing new: the refusal line is counted once below.
    EXPECT_FALSE(config.Save());
    const std::string said = testing::internal::GetCapturedStderr();
    // The load's notice names the copy, the library's error name and the line of the failure.
    EXPECT_EQ(testing_support::LogCapture::Count(said, copy + " does not parse (XML_ERROR_"), 1) << said;
    EXPECT_NE(said.find(" at line "), std::string::npos) << said;
    EXPECT_NE(said.find("the shipped " + dir.str() + "program/config.xml is used in its place, and nothing is saved "
                        "over it; mend it, or move it away to start again from the shipped settings\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(testing_support::LogCapture::Count(said, "config.xml is not saved: " + copy + " was not used at start"),
              1)
        << said;
    EXPECT_EQ(config.SaveFailure().rfind("config.xml is not saved: ", 0), 0u);
    // The cut copy is left exactly as written.
    EXPECT_EQ(dir.ReadFile("home/config.xml"), cut);
}

TEST(ServiceConfig, FileThatParsesFalseCanBeRepairedBySaving) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", ConfigWith(R"(<calibration param0="1" />)"));
    ServiceConfig config;
    EXPECT_FALSE(config.Load(dir.str() + "config.xml"));
    // Load is false because the calibration is incomplete, yet IsLoaded is true because the XML
    // itself was read, so the save below is allowed.
    EXPECT_TRUE(config.IsLoaded());
    CalibrationMatrix matrix{};
    matrix[5] = 0.5;
    ASSERT_TRUE(config.SetUiCalibration(matrix));
    // Writing the full matrix completes the calibration, so the reparse succeeds.
    EXPECT_TRUE(config.SaveAndParse());
    ServiceConfig again;
    EXPECT_TRUE(again.Load(dir.str() + "config.xml"));
    EXPECT_EQ(again.UiCalibration(), matrix);
}

TEST(ServiceConfig, FailedSaveReturnsTheDocumentToTheFile) {
    testing_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string path = (dir.path() / "sub" / "config.xml").string();
    {
        std::ofstream out(path);
        out << ConfigWith(kFullCalibration);
    }
    ServiceConfig config;
    ASSERT_TRUE(config.Load(path));
    CalibrationMatrix changed{};
    changed[0] = 42.0;
    ASSERT_TRUE(config.SetUiCalibration(changed));
    // A file where the folder was: the save can neither make the folder nor write.
    std::filesystem::remove_all(dir.path() / "sub");
    dir.WriteFile("sub", "not a folder");

    // The save fails, so the document and the stored matrix go back to the loaded calibration,
    // where param0 is 1.
    EXPECT_FALSE(config.SaveAndParse());
    EXPECT_EQ(config.UiCalibration()[0], 1.0);
    const auto* calibration = config.Section(ConfigSection::UiConfig)->FirstChildElement("calibration");
    EXPECT_STREQ(calibration->Attribute("param0"), "1");
}

// Two composite groups holding A1 and B1; the manager maps the pattern MD.* and the name MDX to
// the same Grid configuration, whose cell (0,0) has a calibration point and (0,1) none.
const char* const kScreens = R"(<multitouch>
    <composite_screen group_id="1" total_row="1" total_col="2">
        <physical_screen serial_number="A1" row_in_matrix="0" col_in_matrix="0"><calibration param0="2" /></physical_screen>
    </composite_screen>
    <composite_screen group_id="2" total_row="1" total_col="2">
        <physical_screen serial_number="B1" row_in_matrix="0" col_in_matrix="1" />
    </composite_screen>
    <multi_display_screen_manager>
        <mds_configure name="Grid" total_row="1" total_col="2">
            <sub_display_screen row_in_matrix="0" col_in_matrix="0"><calibration point_0_x="1" point_0_y="1" /></sub_display_screen>
            <sub_display_screen row_in_matrix="0" col_in_matrix="1" />
        </mds_configure>
        <multi_display_screen serial_number="MD.*" configure_name="Grid" />
        <multi_display_screen serial_number="MDX" configure_name="Grid" />
    </multi_display_screen_manager>
</multitouch>)";

TEST(ServiceConfig, PhysicalScreenCalibrationRoundTrip) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", kScreens);
    ServiceConfig config;
    // The load result is not checked: kScreens has no gesture_tolerance, server or ui_config, so
    // no UI calibration is read.
    config.Load(dir.str() + "config.xml");

    PhysicalScreenConfig screen;
    // Lower-case b1 still finds the element written as B1, as the read-back of group 2 below
    // shows.
    screen.serialNumber = u"b1";
    screen.calibration.rowInMatrix = 0;
    screen.calibration.colInMatrix = 1;
    for (int i = 0; i < 16; ++i) {
        // Reciprocals such as 1/7, and the last four entries scaled by 1e-6, need full precision
        // to read back bit for bit.
        screen.calibration.matrix[i] = 1.0 / (7.0 + i) * (i >= 12 ? 1e-6 : 1.0);
    }
    ASSERT_TRUE(config.WritePhysicalScreenCalibration(screen));
    ASSERT_TRUE(config.SaveAndParse());

    PhysicalScreenConfig unknown;
    unknown.serialNumber = u"Z9";
    EXPECT_FALSE(config.WritePhysicalScreenCalibration(unknown));
    PhysicalScreenConfig empty;
    // An empty serial is refused instead of matching the first screen.
    EXPECT_FALSE(config.WritePhysicalScreenCalibration(empty));

    ServiceConfig again;
    again.Load(dir.str() + "config.xml");
    CompositeScreenConfigSet set;
    // The result is read back by the composite-screen loader from the reloaded document, not
    // through ServiceConfig.
    ASSERT_TRUE(LoadCompositeScreenConfigs(again.Document(), set));
    const auto& read = set.groups.at(2).screens.at(u"B1").calibration;
    EXPECT_TRUE(SameBits(read.matrix, screen.calibration.matrix));
    // A1 in the other group keeps its param0 of 2.
    EXPECT_EQ(set.groups.at(1).screens.at(u"A1").calibration.matrix[0], 2.0);
}

TEST(ServiceConfig, SubDisplayCalibrationRoundTripWithoutRepeatedPatterns) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", kScreens);
    ServiceConfig config;
    config.Load(dir.str() + "config.xml");
    // The pattern count before the update, checked again after it.
    ASSERT_EQ(config.MultiDisplayConfigs().patterns.size(), 1u);

    SubDisplayMap update;
    update[{0, 1}] = SubDisplayScreen{0, 1, {{{10, 20}, {30, 40}, {50, 60}, {70, 80}}}};
    // Cell (0,5) has no sub_display_screen element in Grid, so it is not written and is gone after
    // the reparse.
    update[{0, 5}] = SubDisplayScreen{0, 5, {}};
    // md77 matches no literal serial; it can only reach Grid through the MD.* entry.
    ASSERT_TRUE(config.UpdateSubDisplayCalibration(u"md77", update));
    // The update adds no entry for md77.
    EXPECT_EQ(config.MultiDisplayConfigs().patterns.size(), 1u);
    EXPECT_FALSE(config.UpdateSubDisplayCalibration(u"nothing", update));

    ServiceConfig again;
    again.Load(dir.str() + "config.xml");
    SubDisplayMap cells;
    // MDX shares Grid, so it sees the cells written through md77.
    ASSERT_TRUE(again.GetSubDisplays(u"MDX", cells));
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells.at({0, 1}), update.at({0, 1}));
    // Cell (0,0) was not in the update and keeps its point (1,1).
    EXPECT_EQ(cells.at({0, 0}).points[0], (ReferencePoint{1, 1}));
    EXPECT_FALSE(again.GetSubDisplays(u"other", cells));
}

}  // namespace
}  // namespace KX_MT_Service
