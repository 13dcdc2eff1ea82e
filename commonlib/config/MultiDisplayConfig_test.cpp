/*
 * Tests the multi-display parser against inline XML: serial mapping through exact entries and
 * patterns, first-wins handling of duplicate names, cells and serials, refusals logged once,
 * sub-display updates, file loading and writing a cell back. `ParseManager` feeds each text
 * straight to `ParseMultiDisplayManager`, while `LoadFromFile` goes through files on disk.
 */
#include "commonlib/config/MultiDisplayConfig.h"

#include <gtest/gtest.h>

#include "platform/notifier/RecordingNotifier.h"
#include "commonlib/config/ConfigTestSupport.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// Holds a pattern and an exact entry for the same configuration, a repeated serial, an unknown
// configuration name, an unusable pattern, an entry without a serial, cells with partial points
// and a repeated configuration name.
const char* const kManager = R"(<multitouch><multi_display_screen_manager>
    <multi_display_screen serial_number="1A2.*" configure_name="wall" />
    <multi_display_screen serial_number="1A2B" configure_name="wall" />
    <multi_display_screen serial_number="1A2B" configure_name="desk" />
    <multi_display_screen serial_number="9Z" configure_name="undefined" />
    <multi_display_screen serial_number="([" configure_name="desk" />
    <multi_display_screen configure_name="desk" />
    <mds_configure name="wall" total_row="2" total_col="3" display_monitor_mode="respective">
        <sub_display_screen row_in_matrix="1" col_in_matrix="2">
            <calibration point_0_x="10" point_0_y="11" point_1_x="12" point_2_y="13" />
        </sub_display_screen>
        <sub_display_screen row_in_matrix="0" col_in_matrix="0" />
        <sub_display_screen row_in_matrix="0" />
    </mds_configure>
    <mds_configure name="desk" total_row="1" total_col="1" />
    <mds_configure name="wall" total_row="1" total_col="1" />
</multi_display_screen_manager></multitouch>)";

// Passes the first child of the root as the manager element and ignores the parse result, so tests
// can also inspect sets that return false.
MultiDisplayScreenConfigSet ParseManager(const char* text, platform::Notifier* notifier = nullptr) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    MultiDisplayScreenConfigSet set;
    ParseMultiDisplayManager(set, *document.FirstChildElement()->FirstChildElement(), notifier);
    return set;
}

TEST(MultiDisplayConfig, ExactEntriesPatternsAndConfigurations) {
    const auto set = ParseManager(kManager);
    // Two configurations, because the later 1x1 "wall" is dropped in favour of the first 2x3 one.
    ASSERT_EQ(set.configurations.size(), 2u);
    const auto& wall = *set.configurations.find(std::u16string(u"wall"));
    EXPECT_EQ(wall.totalRows, 2);
    EXPECT_EQ(wall.totalCols, 3);
    EXPECT_EQ(wall.respective, 1);
    // The third `sub_display_screen` lacks `col_in_matrix` and is skipped.
    ASSERT_EQ(wall.subDisplays.size(), 2u);
    const SubDisplayScreen& cell = wall.subDisplays.at({1, 2});
    EXPECT_EQ(cell.points[0], (ReferencePoint{10, 11}));
    // point_1 has only an x and point_2 only a y, so both stay zero.
    EXPECT_EQ(cell.points[1], (ReferencePoint{}));
    EXPECT_EQ(cell.points[2], (ReferencePoint{}));

    EXPECT_EQ(set.exact.size(), 1u);
    EXPECT_EQ(set.exact.at(u"1A2B"), u"wall");
    // The patterns are "1A2.*" and the unusable "(["; the entry without a serial adds nothing.
    ASSERT_EQ(set.patterns.size(), 2u);

    // "1a2b-77" reaches the pattern regardless of case, and "x1a2b" fails because the match must
    // cover the whole serial. "9Z" was dropped at parse time, and "([" matches nothing, not even
    // itself.
    const struct {
        const char16_t* serial;
        bool contained;
        const char16_t* name;
    } cases[] = {
        {u"1A2B", true, u"wall"}, {u"1a2b-77", true, u"wall"}, {u"x1a2b", false, u""},
        {u"9Z", false, u""},      {u"([", false, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set.ContainsSerial(c.serial), c.contained);
        std::u16string name;
        EXPECT_EQ(set.FindConfigName(c.serial, name), c.contained);
        EXPECT_EQ(name, c.name);
    }
    MultiDisplayScreenConfig found;
    // Found only through the pattern, since no exact entry exists for this serial.
    ASSERT_TRUE(MultiDisplayScreenConfigSet::FindBySerial(found, set, u"1A2-anything"));
    EXPECT_EQ(found, wall);
    EXPECT_FALSE(MultiDisplayScreenConfigSet::FindBySerial(found, set, u"none"));
}

TEST(MultiDisplayConfig, BadConfigurationsAreLoggedAndSkipped) {
    LogCapture log;
    platform::RecordingNotifier notifier;
    // Holds a nameless configuration, one missing `total_col`, one with too many rows, and
    // configuration "c" with a repeated cell and a cell in column 2 of a 2-column grid.
    const auto set = ParseManager(R"(<m><multi_display_screen_manager>
        <mds_configure total_row="1" total_col="1" />
        <mds_configure name="a" total_row="1" />
        <mds_configure name="b" total_row="100" total_col="1" />
        <mds_configure name="c" total_row="1" total_col="2">
            <sub_display_screen row_in_matrix="0" col_in_matrix="1" />
            <sub_display_screen row_in_matrix="0" col_in_matrix="1" />
            <sub_display_screen row_in_matrix="0" col_in_matrix="2" />
        </mds_configure>
    </multi_display_screen_manager></m>)", &notifier);
    // Only "c" survives, and it keeps one cell.
    ASSERT_EQ(set.configurations.size(), 1u);
    EXPECT_EQ(set.configurations.begin()->subDisplays.size(), 1u);
    // Only the repeated cell goes to the notifier; the other faults go to the log.
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].text,
              "The sub_display_screen at [0,1] already exists.\nThe later one will not be added.");
    const std::string text = log.Text();
    EXPECT_TRUE(LogCapture::HasError(text, " get the name of multi display screen ele fail\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " get the total row/col of multi display screen ele fail\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " multi display screen b grid 100x1 is outside 1..64, skipped\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " sub_display_screen at [0,2] is outside the 1x2 grid of c, skipped\n"));
}

// The pattern a fuzzer found hanging every serial lookup, and one a
// linear-time matcher cannot run: each is said once when the file is read,
// matches no frame however often frames are looked up, and leaves the
// patterns after it working.
TEST(MultiDisplayConfig, APatternThatCannotBeTakenIsSaidOnceAndMatchesNothing) {
    LogCapture log;
    const std::string hanging = "1A2.*" + std::string(24, '+') + "Z";
    const std::string text = R"(<m><multi_display_screen_manager>
        <multi_display_screen serial_number=")" + hanging + R"(" configure_name="wall" />
        <multi_display_screen serial_number="(1A)\1.*" configure_name="wall" />
        <multi_display_screen serial_number="1a2b.*" configure_name="desk" />
        <mds_configure name="wall" total_row="1" total_col="1" />
        <mds_configure name="desk" total_row="1" total_col="1" />
    </multi_display_screen_manager></m>)";
    const auto set = ParseManager(text.c_str());
    // All three patterns are stored, two of them unusable, and each stays in its place.
    ASSERT_EQ(set.patterns.size(), 3u);
    const struct {
        const char16_t* serial;
        const char16_t* name;
    } cases[] = {{u"1A2B3C4D5E6F", u"desk"}, {u"1A2xxZ", u""}, {u"1A1A", u""}};
    // Repeating the lookups checks that the refusal is logged at parse time, not on each lookup.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            std::u16string name;
            EXPECT_EQ(set.FindConfigName(c.serial, name), *c.name != u'\0');
            EXPECT_EQ(name, c.name);
        }
    }
    const std::string written = log.Text();
    // One log line per unusable pattern.
    EXPECT_EQ(LogCapture::Count(written, "is no usable pattern"), 2) << written;
    EXPECT_TRUE(LogCapture::HasError(written, " multi_display_screen serial_number " + hanging +
                                                  " is no usable pattern (bad repetition operator: *+), it matches "
                                                  "no frame\n"))
        << written;
    EXPECT_TRUE(LogCapture::HasError(written, " multi_display_screen serial_number (1A)\\1.* is no usable pattern ("))
        << written;
}

TEST(MultiDisplayConfig, UpdateReplacesOnlyExistingCells) {
    auto set = ParseManager(kManager);
    SubDisplayMap update;
    update[{0, 0}] = SubDisplayScreen{0, 0, {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}}};
    update[{1, 1}] = SubDisplayScreen{1, 1, {}};
    // Reaches "wall" through the pattern. {0,0} is replaced and {1,1}, absent from "wall", is
    // ignored.
    ASSERT_TRUE(MultiDisplayScreenConfigSet::UpdateSubDisplays(set, update, u"1a2b-1"));
    const auto& wall = *set.configurations.find(std::u16string(u"wall"));
    EXPECT_EQ(wall.subDisplays.size(), 2u);
    EXPECT_EQ(wall.subDisplays.at({0, 0}), update.at({0, 0}));
    EXPECT_FALSE(MultiDisplayScreenConfigSet::UpdateSubDisplays(set, update, u"unknown"));
}

TEST(MultiDisplayConfig, LoadFromFile) {
    LogCapture log;
    testing_support::TempDir dir;
    dir.WriteFile("good.xml", kManager);
    // none.xml parses but has no manager section, so the load fails without a log line; bad.xml is
    // unclosed, so the load error is logged.
    dir.WriteFile("none.xml", "<multitouch />");
    dir.WriteFile("bad.xml", "<multitouch>");
    MultiDisplayScreenConfigSet set;
    EXPECT_TRUE(LoadMultiDisplayConfig(set, dir.str() + "good.xml"));
    EXPECT_TRUE(set.ContainsSerial(u"1A2B"));
    MultiDisplayScreenConfigSet other;
    EXPECT_FALSE(LoadMultiDisplayConfig(other, dir.str() + "none.xml"));
    EXPECT_FALSE(LoadMultiDisplayConfig(other, dir.str() + "bad.xml"));
    EXPECT_NE(log.Text().find("fail to load cfg file:" + dir.str() + "bad.xml, error:"), std::string::npos);
}

TEST(MultiDisplayConfig, WriteCreatesTheCalibrationChild) {
    tinyxml2::XMLDocument document;
    // The element starts without a `calibration` child, so the write must create it.
    ASSERT_EQ(document.Parse("<sub_display_screen />"), tinyxml2::XML_SUCCESS);
    const SubDisplayScreen screen{1, 2, {{{10, 20}, {30, 40}, {50, 60}, {70, 80}}}};
    WriteSubDisplayScreen(*document.FirstChildElement(), screen);
    const tinyxml2::XMLElement* calibration = document.FirstChildElement()->FirstChildElement("calibration");
    ASSERT_NE(calibration, nullptr);
    ReferencePoints points{};
    // Reading back through `ReadReferencePoints` checks that the attribute names match between
    // writer and reader.
    ReadReferencePoints(*calibration, points);
    EXPECT_EQ(points, screen.points);
    EXPECT_EQ(document.FirstChildElement()->IntAttribute("col_in_matrix"), 2);
}

}  // namespace
}  // namespace KX_MT_Service
