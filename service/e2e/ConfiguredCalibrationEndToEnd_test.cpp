// The service program run whole with a calibration in its config.xml, or sent
// to it: one that folds the screen is refused with one line, and touches leave
// the service uncalibrated, following the finger; a real one is used. For the
// single frame, a composite member and a cell of a multi-display grid.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/config/CalibrationTestCases.h"
#include "commonlib/control/ControlMessage.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/e2e/ConsoleRunFixture.h"
#include "service/e2e/ScenarioTouches.h"
#include "testing/LogCapture.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace KX_MT_Service::configured_calibration_e2e {
namespace {

using calibration_cases::CellCalibration;
using calibration_cases::ConfiguredCalibration;
using e2e::ScenarioTouch;

constexpr char kSerial[] = "KXCAL1";
constexpr e2e::FrameSizeMm kFrameSize{1040, 585};
// As the other runs of this frame: a still touch lands within a millimetre.
constexpr double kToleranceMm = 1.0;
// A finger drawing a diagonal over 4 s, and one resting.
const std::vector<ScenarioTouch> kTouches = {{6000, 9000, 26000, 23000}, {24000, 8000, 24000, 8000}};
// The same on the right half of the frame, the right display of a grid of two.
const std::vector<ScenarioTouch> kRightTouches = {{19000, 9000, 30000, 23000}, {24000, 8000, 24000, 8000}};
constexpr int kTouchMs = 4000;
// How far along its way the moving finger must have been reported.
constexpr double kSeenAlong = 0.6;
constexpr char kRefused[] = "is refused";

// Two frames side by side, one composite screen; each member has its own
// digitizer and keeps its own coordinates there.
constexpr char kMemberA[] = "KXCA";
constexpr char kMemberB[] = "KXCB";
// One frame over two displays side by side sharing one digitizer.
constexpr char kGridFrame[] = "KXG1";
constexpr char kGridName[] = "wall";

// Where the touching contacts lie along the touches they are on, least and
// most by touch, and the first contact that lies on none.
struct Spans {
    std::map<int, std::pair<double, double>> along;
    std::string stray;
};

Spans SpansOf(const std::vector<ScenarioTouch>& touches, const std::vector<platform::DecodedDigitizerReport>& reports) {
    Spans spans;
    for (const auto& report : reports) {
        for (const platform::ReportedContact& contact : report.contacts) {
            if (contact.status != platform::ContactStatus::Touching) continue;
            double distance = 0;
            const int touch = e2e::TouchAt(touches, kFrameSize, kToleranceMm, contact.x, contact.y, &distance);
            if (touch < 0) {
                if (spans.stray.empty()) {
                    spans.stray = "contact at " + std::to_string(contact.x) + "," + std::to_string(contact.y) + ", " +
                                  std::to_string(distance) + " mm from the nearest touch";
                }
                continue;
            }
            const double along = touches[touch].Along(kFrameSize, contact.x, contact.y);
            auto [span, added] = spans.along.try_emplace(touch, along, along);
            span->second.first = std::min(span->second.first, along);
            span->second.second = std::max(span->second.second, along);
        }
    }
    return spans;
}

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const char ch = *p;
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += alnum ? ch : '_';
    }
    return name;
}

std::string FrameLine(const std::string& serial) {
    return "frame " + serial + " firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n";
}

Matrix4 MatrixOf(const calibration_cases::Params& params) {
    Matrix4 matrix{};
    for (std::size_t i = 0; i < params.size(); ++i) matrix[i] = ReadCalibrationParam(params[i].c_str());
    return matrix;
}

// A run of the service on one frame's touches, which start once it is up.
class CalibrationRun : public e2e::ConsoleRunFixture {
protected:
    // The shipped settings with the log on, `ui` as the ui_config
    // calibration, and `sections` added.
    void WriteConfig(const calibration_cases::Params& ui, const std::string& sections = "") {
        std::string text = core_testing::WithLogOn(kDefaultConfigText);
        const std::size_t calibration = text.find("<calibration param0");
        text.replace(calibration, text.find("/>", calibration) + 2 - calibration,
                     calibration_cases::CalibrationElement(ui));
        text.insert(text.rfind("</multitouch>"), sections);
        std::ofstream(programDir() + "config.xml", std::ios::trunc) << text;
    }

    // The frames, and the touches on `touched`.
    void WriteScenario(const std::string& frames, const std::string& touched,
                       const std::vector<ScenarioTouch>& touches) {
        std::ostringstream scenario;
        scenario << frames;
        for (const ScenarioTouch& touch : touches) {
            scenario << "touch " << touched << " start=0 end=" << kTouchMs << " from=" << touch.fromX << ','
                     << touch.fromY << " to=" << touch.toX << ',' << touch.toY << " diameter_mm=10 after=" << cue()
                     << '\n';
        }
        std::ofstream(scenarioPath(), std::ios::trunc) << scenario.str();
    }

    std::string cue() const { return dir_.str() + "fingers"; }

    std::vector<platform::DecodedDigitizerReport> Contacts() const {
        std::vector<platform::DecodedDigitizerReport> contacts;
        for (auto& report : core_testing::DecodeReportLines(core_testing::ReadTextFile(digitizerLog()))) {
            if (report.kind == platform::DigitizerReportKind::Contacts) contacts.push_back(std::move(report));
        }
        return contacts;
    }

    std::string LogText() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(core_testing::SimulatedLogFolder(dir_.str()))) {
            text += core_testing::ReadTextFile(entry.path().string());
        }
        return text;
    }

    std::string Errors() const { return core_testing::ReadTextFile(stderrPath()); }

    // Runs the service: `command` once it is up, then the fingers. Their
    // contacts must lie on the `expected` paths, the moving one's along most
    // of its way.
    void RunTouches(const std::vector<ScenarioTouch>& expected,
                    const std::function<void(core_testing::ConsoleProcess&)>& command = {}) {
        const auto seen = [&] {
            const Spans spans = SpansOf(expected, Contacts());
            const auto moving = spans.along.find(0);
            return spans.along.size() == expected.size() && moving != spans.along.end() &&
                   moving->second.first < 0.2 && moving->second.second > kSeenAlong;
        };
        core_testing::ConsoleOptions options = Options();
        // A digitizer for each composite member.
        options.environment["KORVEX_VIRTUAL_DIGITIZERS"] = "2";
        core_testing::ConsoleProcess console(options);
        ASSERT_TRUE(console.Started());
        if (command) command(console);
        std::ofstream{cue()};
        EXPECT_TRUE(WaitForService(seen)) << "the service's standard error:\n" << Errors();
        ASSERT_TRUE(console.Send(core_testing::Named("quit")));
        EXPECT_EQ(console.WaitExit(core_testing::kQuitLimit), 0);
        EXPECT_TRUE(seen());
        EXPECT_EQ(SpansOf(expected, Contacts()).stray, "");
    }

    // The configured `line` said once on standard error and in the log, or,
    // without one, no refusal at all.
    void ExpectConfiguredRefusal(const std::optional<std::string>& line) {
        const std::string errors = Errors();
        const std::string log = LogText();
        if (!line) {
            EXPECT_EQ(errors.find(kRefused), std::string::npos) << errors;
            EXPECT_EQ(log.find(kRefused), std::string::npos);
            return;
        }
        EXPECT_EQ(testing_support::LogCapture::Count(errors, "console: " + *line + "\n"), 1) << errors;
        EXPECT_EQ(testing_support::LogCapture::Count(errors, kRefused), 1) << errors;
        EXPECT_EQ(testing_support::LogCapture::Count(log, *line), 1) << log;
    }

    // The sent calibration's refusal said once on standard error, or none.
    void ExpectSentRefusal(const std::optional<std::string>& line) {
        const std::string errors = Errors();
        if (!line) {
            EXPECT_EQ(errors.find("refused"), std::string::npos) << errors;
            return;
        }
        EXPECT_EQ(testing_support::LogCapture::Count(errors, "console: " + *line + "\n"), 1) << errors;
        EXPECT_EQ(testing_support::LogCapture::Count(errors, "refused"), 1) << errors;
    }

    // A calibration at `place`, sent or configured: none refused where it was
    // `used`, else its refusal for `fault` said once.
    void ExpectRefusalAt(const CalibrationPlace& place, CalibrationFault fault, bool sent, bool used) {
        if (sent) {
            ExpectSentRefusal(used ? std::nullopt : std::optional(RefusedCalibrationCommand(fault, place)));
        } else {
            ExpectConfiguredRefusal(used ? std::nullopt
                                         : std::optional(RefusedCalibrationNotice(ConfigPath(), fault,
                                                                                  NoticeLayout::Line, place)));
        }
    }

    std::string ConfigPath() const { return programDir() + "config.xml"; }
};

class ConfiguredCalibrationEndToEndTest : public CalibrationRun,
                                          public ::testing::WithParamInterface<ConfiguredCalibration> {};

TEST_P(ConfiguredCalibrationEndToEndTest, TouchesFollowTheFingerThroughTheCalibrationOrUncalibrated) {
    const ConfiguredCalibration& c = GetParam();
    WriteConfig(c.params);
    WriteScenario(FrameLine(kSerial), kSerial, kTouches);
    const bool used = c.fault == CalibrationFault::None;
    std::vector<ScenarioTouch> expected;
    for (const ScenarioTouch& touch : kTouches) {
        expected.push_back(used ? touch.Through(calibration_cases::kSampleCalibration) : touch);
    }
    const std::string settings = core_testing::ReadTextFile(ConfigPath());
    RunTouches(expected);
    // The file stays as the user left it.
    EXPECT_EQ(core_testing::ReadTextFile(ConfigPath()), settings);
    EXPECT_FALSE(std::filesystem::exists(userConfig()));
    ExpectConfiguredRefusal(used ? std::nullopt
                                 : std::optional(RefusedCalibrationNotice(ConfigPath(), c.fault, NoticeLayout::Line)));
}

INSTANTIATE_TEST_SUITE_P(Calibrations, ConfiguredCalibrationEndToEndTest,
                         ::testing::ValuesIn(calibration_cases::ConfiguredCalibrations()),
                         CaseName<ConfiguredCalibration>);

// The composite of members KXCA and KXCB; KXCB's calibration element.
std::string CompositeSection(const std::string& calibration) {
    return std::string("<composite_screen group_id=\"1\" total_row=\"1\" total_col=\"2\" "
                       "display_monitor_mode=\"respective\">") +
           "<physical_screen serial_number=\"" + kMemberA +
           "\" row_in_matrix=\"0\" col_in_matrix=\"0\" virtual_digitizer_id=\"0\" />" +
           "<physical_screen serial_number=\"" + kMemberB +
           "\" row_in_matrix=\"0\" col_in_matrix=\"1\" virtual_digitizer_id=\"1\">" + calibration +
           "</physical_screen></composite_screen>\n";
}

// KXCB's matrix as the saved file holds it; nothing when it holds none.
std::optional<Matrix4> SavedMemberMatrix(const std::string& path) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return std::nullopt;
    for (auto* screen = document.RootElement()->FirstChildElement("composite_screen")->FirstChildElement(
             "physical_screen");
         screen != nullptr; screen = screen->NextSiblingElement("physical_screen")) {
        if (std::string(screen->Attribute("serial_number")) != kMemberB) continue;
        const tinyxml2::XMLElement* calibration = screen->FirstChildElement("calibration");
        if (calibration == nullptr || calibration->Attribute("param0") == nullptr) return std::nullopt;
        Matrix4 matrix{};
        for (int i = 0; i < 16; ++i) matrix[i] = calibration->DoubleAttribute(("param" + std::to_string(i)).c_str());
        return matrix;
    }
    return std::nullopt;
}

// A member's calibration, in config.xml or sent in "SetSingleScreenCfg".
struct MemberCase {
    const char* what;
    calibration_cases::Params params;
    CalibrationFault fault;
    bool sent;
};

std::vector<MemberCase> MemberCases() {
    std::vector<MemberCase> cases;
    for (const ConfiguredCalibration& c : calibration_cases::ConfiguredCalibrations()) {
        cases.push_back({c.what, c.params, c.fault, false});
        // A command's elements that are no finite numbers are refused before
        // the check, as malformed.
        if (c.fault != CalibrationFault::NotFinite) cases.push_back({c.what, c.params, c.fault, true});
    }
    return cases;
}

void PrintTo(const MemberCase& c, std::ostream* out) { *out << c.what << (c.sent ? ", sent" : ", configured"); }

std::string MemberCaseName(const ::testing::TestParamInfo<MemberCase>& info) {
    return (info.param.sent ? "sent_" : "configured_") + CaseName(info);
}

class MemberCalibrationEndToEndTest : public CalibrationRun, public ::testing::WithParamInterface<MemberCase> {};

// Configured, a refused calibration leaves the member uncalibrated; sent, the
// calibration it had stays.
TEST_P(MemberCalibrationEndToEndTest, TheMembersTouchesFollowTheFingerThroughTheCalibrationOrUncalibrated) {
    const MemberCase& c = GetParam();
    const calibration_cases::Params none = calibration_cases::Filled("");
    // Moved a little right and up.
    const Matrix4 previous{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 600, -400, 0, 1};
    WriteConfig(none, CompositeSection(calibration_cases::CalibrationElement(
                          c.sent ? calibration_cases::ParamsOf(previous) : c.params)));
    WriteScenario(FrameLine(kMemberA) + FrameLine(kMemberB), kMemberB, kTouches);
    const bool used = c.fault == CalibrationFault::None;
    const Matrix4 matrix = MatrixOf(c.params);
    std::vector<ScenarioTouch> expected;
    for (const ScenarioTouch& touch : kTouches) {
        expected.push_back(used ? touch.Through(matrix) : c.sent ? touch.Through(previous) : touch);
    }

    const std::string settings = core_testing::ReadTextFile(ConfigPath());
    RunTouches(expected, [&](core_testing::ConsoleProcess& console) {
        if (!c.sent) return;
        MessageBuilder message("SetSingleScreenCfg");
        message.WideString(u"KXCB").Int32(0).Int32(1);
        for (double element : matrix) message.Double(element);
        for (int edge = 0; edge < 4; ++edge) message.Double(0);
        ASSERT_TRUE(console.Send(message.Int32(1).Data()));
        // It has no reply: one that comes after it tells that it was taken.
        ASSERT_TRUE(console.Send(core_testing::Named("GetVersion")));
        ASSERT_TRUE(console.ReceiveNamed("GetVersion")) << Errors();
    });
    EXPECT_EQ(core_testing::ReadTextFile(ConfigPath()), settings);
    if (c.sent && used) {
        const std::optional<Matrix4> saved = SavedMemberMatrix(userConfig());
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, matrix);
    } else {
        EXPECT_FALSE(std::filesystem::exists(userConfig()));
    }
    ExpectRefusalAt(MemberCalibrationPlace(kMemberB), c.fault, c.sent, used);
}

INSTANTIATE_TEST_SUITE_P(Calibrations, MemberCalibrationEndToEndTest, ::testing::ValuesIn(MemberCases()),
                         MemberCaseName);

// The grid of frame KXG1; `right` the calibration element of its right display.
std::string GridSection(const std::string& right) {
    return std::string("<multi_display_screen_manager>") + "<multi_display_screen serial_number=\"" + kGridFrame +
           "\" configure_name=\"" + kGridName + "\" />" + "<mds_configure name=\"" + kGridName +
           "\" total_row=\"1\" total_col=\"2\">" +
           "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"0\"><calibration /></sub_display_screen>" +
           "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"1\">" + right + "</sub_display_screen>" +
           "</mds_configure></multi_display_screen_manager>\n";
}

std::string PointsElement(const ReferencePoints& points) {
    std::string element = "<calibration";
    for (std::size_t i = 0; i < points.size(); ++i) {
        element += " point_" + std::to_string(i) + "_x=\"" + std::to_string(points[i].x) + "\" point_" +
                   std::to_string(i) + "_y=\"" + std::to_string(points[i].y) + "\"";
    }
    return element + " />";
}

// The right display's points as the saved file holds them.
std::optional<ReferencePoints> SavedCellPoints(const std::string& path) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return std::nullopt;
    const tinyxml2::XMLElement* grid =
        document.RootElement()->FirstChildElement("multi_display_screen_manager")->FirstChildElement("mds_configure");
    for (auto* cell = grid->FirstChildElement("sub_display_screen"); cell != nullptr;
         cell = cell->NextSiblingElement("sub_display_screen")) {
        if (cell->IntAttribute("col_in_matrix") != 1) continue;
        const tinyxml2::XMLElement* calibration = cell->FirstChildElement("calibration");
        ReferencePoints points{};
        for (std::size_t i = 0; calibration != nullptr && i < points.size(); ++i) {
            points[i] = {calibration->IntAttribute(("point_" + std::to_string(i) + "_x").c_str()),
                         calibration->IntAttribute(("point_" + std::to_string(i) + "_y").c_str())};
        }
        return points;
    }
    return std::nullopt;
}

// A cell's calibration, in config.xml or sent in "SetMultiDisplayScreenTrans".
struct CellCase {
    const char* what;
    ReferencePoints local;
    CalibrationFault fault;
    bool sent;
};

std::vector<CellCase> CellCases() {
    std::vector<CellCase> cases;
    for (const CellCalibration& c : calibration_cases::CellCalibrations()) {
        for (bool sent : {false, true}) cases.push_back({c.what, c.local, c.fault, sent});
    }
    return cases;
}

void PrintTo(const CellCase& c, std::ostream* out) { *out << c.what << (c.sent ? ", sent" : ", configured"); }

std::string CellCaseName(const ::testing::TestParamInfo<CellCase>& info) {
    return (info.param.sent ? "sent_" : "configured_") + CaseName(info);
}

class CellCalibrationEndToEndTest : public CalibrationRun, public ::testing::WithParamInterface<CellCase> {};

// One digitizer for both displays, in whole-screen coordinates: a
// calibration of the right display carries its measured points onto the
// targets of the right half.
Matrix4 RightDisplayMatrix(const ReferencePoints& points) {
    QuadMapping mapping;
    EXPECT_TRUE(SetQuadPoints(PointListOf(points), mapping,
                              PointListOf(calibration_cases::PlacedIn(DefaultReferencePoints(), 1, 2, 0, 1))));
    return mapping.Result();
}

// Configured, a refused calibration leaves the display uncalibrated; sent,
// the calibration it had stays.
TEST_P(CellCalibrationEndToEndTest, TheCellsTouchesFollowTheFingerThroughTheCalibrationOrUncalibrated) {
    const CellCase& c = GetParam();
    const ReferencePoints points = calibration_cases::PlacedIn(c.local, 1, 2, 0, 1);
    // The targets reported a little left and down.
    const ReferencePoints previous =
        calibration_cases::PlacedIn({{{7600, 8700}, {24000, 8700}, {7600, 25100}, {24000, 25100}}}, 1, 2, 0, 1);
    WriteConfig(calibration_cases::Filled(""), GridSection(PointsElement(c.sent ? previous : points)));
    WriteScenario(FrameLine(kGridFrame), kGridFrame, kRightTouches);
    const bool used = c.fault == CalibrationFault::None;
    std::vector<ScenarioTouch> expected;
    for (const ScenarioTouch& touch : kRightTouches) {
        expected.push_back(used     ? touch.Through(RightDisplayMatrix(points))
                           : c.sent ? touch.Through(RightDisplayMatrix(previous))
                                    : touch);
    }

    const std::string settings = core_testing::ReadTextFile(ConfigPath());
    RunTouches(expected, [&](core_testing::ConsoleProcess& console) {
        if (!c.sent) return;
        MessageBuilder message("SetMultiDisplayScreenTrans");
        message.Int32(1).Int32(0).Int32(1);
        for (const ReferencePoint& point : points) message.Int32(point.x).Int32(point.y);
        ASSERT_TRUE(console.Send(message.Data()));
        const auto reply = console.ReceiveNamed("SetMultiDisplayScreenTrans");
        ASSERT_TRUE(reply) << Errors();
        EXPECT_EQ(core_testing::IntAt(*reply, sizeof "SetMultiDisplayScreenTrans"), used ? 0 : 1);
    });
    EXPECT_EQ(core_testing::ReadTextFile(ConfigPath()), settings);
    if (c.sent && used) {
        EXPECT_EQ(SavedCellPoints(userConfig()), points);
    } else {
        EXPECT_FALSE(std::filesystem::exists(userConfig()));
    }
    ExpectRefusalAt(CellCalibrationPlace(kGridName, 0, 1), c.fault, c.sent, used);
}

INSTANTIATE_TEST_SUITE_P(Calibrations, CellCalibrationEndToEndTest, ::testing::ValuesIn(CellCases()), CellCaseName);

}  // namespace
}  // namespace KX_MT_Service::configured_calibration_e2e
