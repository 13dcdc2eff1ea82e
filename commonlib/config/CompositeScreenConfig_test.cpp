/*
 * Exercises LoadCompositeScreenConfigs, which reads the composite_screen elements of a parsed XML
 * document into a CompositeScreenConfigSet. Groups are keyed by group_id, each holds its physical
 * screens keyed by serial number, and serialIndex maps each serial to the group that first claimed
 * it. The tests check the defaults for absent attributes, the warnings a RecordingNotifier
 * collects for duplicates and the errors logged for out-of-range values. They also check the round
 * trip of WriteScreenCalibration and ReadPhysicalScreenCalibration, and how
 * UncalibrateFoldingMembers resets a member whose matrix CheckCalibration refuses.
 */
#include "commonlib/config/CompositeScreenConfig.h"

#include <gtest/gtest.h>

#include "commonlib/config/CalibrationTestCases.h"
#include "platform/notifier/RecordingNotifier.h"
#include "commonlib/config/ConfigTestSupport.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// Parses `text`, expecting it to be well formed, loads it with `notifier` collecting notices, and
// expects the loader's result to equal `expected`; the set is returned either way, so a failed
// load can still be checked for being empty.
CompositeScreenConfigSet LoadSet(const char* text, platform::RecordingNotifier& notifier, bool expected = true) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    CompositeScreenConfigSet set;
    EXPECT_EQ(LoadCompositeScreenConfigs(document, set, &notifier), expected);
    return set;
}

TEST(CompositeScreenConfig, ReadsGroupsScreensAndTheirCalibration) {
    platform::RecordingNotifier notifier;
    const auto set = LoadSet(R"(<root>
        <composite_screen group_id="3" total_row="2" total_col="2" display_monitor_mode="Respective">
            <physical_screen serial_number="S1" row_in_matrix="1" col_in_matrix="0" virtual_digitizer_id="4"
                monitor_number="1" left_in_monitor="0.5" bottom_in_monitor="1">
                <calibration param0="2" param5="x" param15="0.25" />
            </physical_screen>
            <physical_screen serial_number="S2" />
            <physical_screen serial_number="" />
            <physical_screen />
        </composite_screen>
        <composite_screen group_id="4" total_row="1" total_col="1" display_monitor_mode="blent" />
    </root>)", notifier);
    // Group 4 has no screens yet is kept; group 3 keeps only its first two screens, since the one
    // with an empty serial and the one with none are dropped.
    ASSERT_EQ(set.groups.size(), 2u);
    const CompositeScreenConfig& group = set.groups.at(3);
    EXPECT_EQ(group.totalRows, 2);
    // display_monitor_mode "Respective" reads as 1, and another word such as "blent" reads as 0.
    EXPECT_EQ(group.respective, 1);
    EXPECT_EQ(set.groups.at(4).respective, 0);
    ASSERT_EQ(group.screens.size(), 2u);

    const PhysicalScreenConfig& s1 = group.screens.at(u"S1");
    EXPECT_EQ(s1.calibration.rowInMatrix, 1);
    EXPECT_EQ(s1.virtualDigitizerId, 4);
    // monitor_number counts from 1 in the file, so 1 becomes index 0.
    EXPECT_EQ(s1.monitorIndex, 0);
    EXPECT_EQ(s1.calibration.leftInMonitor, 0.5);
    EXPECT_EQ(s1.calibration.bottomInMonitor, 1.0);
    // Given params overwrite the identity default: param0 becomes 2 and param15 becomes 0.25, the
    // unparsable "x" at param5 reads as 0, and param10, not given, keeps its 1.
    const CalibrationMatrix expected{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.25};
    EXPECT_EQ(s1.calibration.matrix, expected);

    const PhysicalScreenConfig& s2 = group.screens.at(u"S2");
    // Absent attributes give defaults: row 0, -1 for both the digitizer id and the monitor index,
    // and the default matrix.
    EXPECT_EQ(s2.calibration.rowInMatrix, 0);
    EXPECT_EQ(s2.virtualDigitizerId, -1);
    EXPECT_EQ(s2.monitorIndex, -1);
    EXPECT_EQ(s2.calibration.matrix, PhysicalScreenCalibration{}.matrix);
    // Only S1 and S2 are indexed, because group 4 names no screen.
    EXPECT_EQ(set.serialIndex.size(), 2u);
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST(CompositeScreenConfig, DuplicateGroupsAndSerialsWarnOnce) {
    platform::RecordingNotifier notifier;
    const auto set = LoadSet(R"(<root>
        <composite_screen group_id="1" total_row="1" total_col="2">
            <physical_screen serial_number="A" />
            <physical_screen serial_number="A" col_in_matrix="1" />
        </composite_screen>
        <composite_screen group_id="1" total_row="1" total_col="1"><physical_screen serial_number="Z" /></composite_screen>
        <composite_screen group_id="2" total_row="1" total_col="1"><physical_screen serial_number="A" /></composite_screen>
    </root>)", notifier);
    const auto notices = notifier.Notices();
    // Three warnings in document order: the serial repeated inside group 1, the second group_id 1,
    // and serial A appearing again in group 2.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].title, "Warning");
    EXPECT_EQ(notices[0].kind, platform::NoticeKind::Warning);
    EXPECT_EQ(notices[0].text,
              "The physical_screen with serial_number:[A] already exist in the same composite_screen with "
              "group_id:[1].\nThe later one will not be added.");
    EXPECT_EQ(notices[1].text, "There are already composite_screen with group_id:[1], \nThe later one will not be added.");
    EXPECT_EQ(notices[2].text,
              "The physical_screen with serial_number:[A] already exist in another composite_screen with "
              "group_id:[1].\nThis one in composite_screen with group_id:[2] will not be added.");
    EXPECT_EQ(set.groups.at(1).screens.size(), 1u);
    // The first A in group 1 is kept, so its column stays 0 rather than the later 1.
    EXPECT_EQ(set.groups.at(1).screens.at(u"A").calibration.colInMatrix, 0);
    // serialIndex keeps the first group that claimed A, and Z is absent because the whole second
    // group 1 was dropped.
    EXPECT_EQ(set.serialIndex.at(u"A"), 1);
    EXPECT_EQ(set.serialIndex.count(u"Z"), 0u);
    // Group 2 still holds its own A among its screens, even though the index points to group 1.
    EXPECT_EQ(set.groups.at(2).screens.count(u"A"), 1u);
}

TEST(CompositeScreenConfig, MissingAndOutOfRangeValuesAreLoggedAndSkipped) {
    LogCapture log;
    platform::RecordingNotifier notifier;
    const auto set = LoadSet(R"(<root>
        <composite_screen group_id="1" total_row="1" />
        <composite_screen group_id="2" total_row="0" total_col="1" />
        <composite_screen group_id="3" total_row="1" total_col="65" />
        <composite_screen total_row="1" total_col="2">
            <physical_screen serial_number="OUT" row_in_matrix="1" col_in_matrix="0" />
            <physical_screen serial_number="NEG" col_in_matrix="-1" />
            <physical_screen serial_number="BADMON" monitor_number="-3" virtual_digitizer_id="9999" />
            <physical_screen serial_number="MON0" monitor_number="0" col_in_matrix="1" />
        </composite_screen>
    </root>)", notifier);
    // Groups 1, 2 and 3 are skipped for a missing column count or a grid outside 1..64; the group
    // without group_id is kept under key 0, although its missing id is logged.
    ASSERT_EQ(set.groups.size(), 1u);
    const CompositeScreenConfig& group = set.groups.at(0);
    // OUT (row 1 in a one-row grid) and NEG (column -1) are skipped, which leaves BADMON and MON0.
    ASSERT_EQ(group.screens.size(), 2u);
    // An out-of-range monitor_number or digitizer id is ignored and leaves -1; monitor_number 0
    // also leaves -1.
    EXPECT_EQ(group.screens.at(u"BADMON").monitorIndex, -1);
    EXPECT_EQ(group.screens.at(u"BADMON").virtualDigitizerId, -1);
    EXPECT_EQ(group.screens.at(u"MON0").monitorIndex, -1);

    const std::string text = log.Text();
    EXPECT_TRUE(LogCapture::HasError(text, " get the row and col fail\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " get group_id of composite screen fail\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " composite screen grid 0x1 is outside 1..64, skipped\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " composite screen grid 1x65 is outside 1..64, skipped\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " physical_screen OUT at [1,0] is outside the 1x2 grid, skipped\n"));
    EXPECT_TRUE(LogCapture::HasError(text, " physical_screen: monitor_number=-3 is outside 0..64, ignored\n"));
}

TEST(CompositeScreenConfig, NoCompositeSectionGivesFalse) {
    platform::RecordingNotifier notifier;
    // A document with no composite_screen element gives false and no groups, and so does an empty,
    // unparsed document, here loaded without a notifier.
    EXPECT_TRUE(LoadSet("<root><other /></root>", notifier, false).groups.empty());
    tinyxml2::XMLDocument empty;
    CompositeScreenConfigSet set;
    EXPECT_FALSE(LoadCompositeScreenConfigs(empty, set));
}

TEST(CompositeScreenConfig, WriteCreatesTheCalibrationChildAndKeepsTheRectangle) {
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<physical_screen serial_number="S" left_in_monitor="3" />)"), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* element = document.FirstChildElement();
    PhysicalScreenCalibration calibration;
    calibration.rowInMatrix = 2;
    calibration.colInMatrix = 1;
    // A value with many significant digits checks that the matrix is written precisely enough to
    // read back exactly.
    calibration.matrix[12] = 1.0e-9 / 3.0;
    // leftInMonitor is not written, so the element's existing left_in_monitor of 3 is what reads
    // back.
    calibration.leftInMonitor = 99.0;
    WriteScreenCalibration(*element, calibration);

    PhysicalScreenCalibration read;
    ReadPhysicalScreenCalibration(*element, read);
    EXPECT_EQ(read.rowInMatrix, 2);
    EXPECT_EQ(read.colInMatrix, 1);
    EXPECT_EQ(read.matrix, calibration.matrix);
    EXPECT_EQ(read.leftInMonitor, 3.0);
}

// The configured cases, each as the calibration of member S2 of a group whose
// member S1 keeps a real one: a folding one leaves S2 uncalibrated and is
// named, the other members keep theirs.
TEST(CompositeScreenConfig, AMemberWhoseCalibrationFoldsTheScreenIsLeftUncalibrated) {
    // Each case pairs params with the fault CheckCalibration should find; the added cases cover
    // params with no values, an infinity and a number too large for a double.
    auto cases = calibration_cases::ConfiguredCalibrations();
    cases.push_back({"the shipped empty params", calibration_cases::Filled(""), CalibrationFault::None});
    cases.push_back({"an infinity", calibration_cases::IdentityWith(0, "-inf"), CalibrationFault::NotFinite});
    cases.push_back({"beyond a double", calibration_cases::IdentityWith(12, "1e999"), CalibrationFault::NotFinite});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::RecordingNotifier notifier;
        const std::string element = calibration_cases::CalibrationElement(c.params);
        // S1 always carries the sample calibration, so the group has one member that must stay
        // untouched whatever S2 holds.
        const std::string text = R"(<root><composite_screen group_id="1" total_row="1" total_col="2">
            <physical_screen serial_number="S1" col_in_matrix="0">)" +
                                 calibration_cases::CalibrationElement(
                                     calibration_cases::ParamsOf(calibration_cases::kSampleCalibration)) +
                                 R"(</physical_screen>
            <physical_screen serial_number="S2" col_in_matrix="1">)" +
                                 element + "</physical_screen></composite_screen></root>";
        CompositeScreenConfigSet set = LoadSet(text.c_str(), notifier);
        const CalibrationMatrix read = set.groups.at(1).screens.at(u"S2").calibration.matrix;
        // NaN compares unequal to itself: what the check sees of the read values.
        EXPECT_EQ(CheckCalibration(read) == CalibrationFault::NotFinite, c.fault == CalibrationFault::NotFinite);

        // Returns each refused member with its fault and resets that member's matrix to identity.
        const std::vector<RefusedMemberCalibration> refused = UncalibrateFoldingMembers(set);
        const CompositeScreenConfig& group = set.groups.at(1);
        EXPECT_EQ(group.screens.at(u"S1").calibration.matrix, calibration_cases::kSampleCalibration);
        if (c.fault == CalibrationFault::None) {
            EXPECT_TRUE(refused.empty());
            // A calibration left unset, as with empty params, is not refused but is stored as the
            // identity.
            const bool empty = IsUnsetCalibration(read);
            EXPECT_EQ(group.screens.at(u"S2").calibration.matrix, empty ? kIdentityCalibration : read);
        } else {
            EXPECT_EQ(refused, (std::vector<RefusedMemberCalibration>{{u"S2", c.fault}}));
            EXPECT_EQ(group.screens.at(u"S2").calibration.matrix, kIdentityCalibration);
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
