// The service program run whole with a calibration in its config.xml: one
// that folds the screen is refused with one line, and touches leave the
// service uncalibrated, following the finger; a real one is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/config/CalibrationTestCases.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/e2e/ConsoleRunFixture.h"
#include "service/e2e/ScenarioTouches.h"
#include "testing/LogCapture.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace KX_MT_Service::configured_calibration_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using calibration_cases::ConfiguredCalibration;
using e2e::ScenarioTouch;

constexpr char kSerial[] = "KXCAL1";
constexpr e2e::FrameSizeMm kFrameSize{1040, 585};
// As the other runs of this frame: a still touch lands within a millimetre.
constexpr double kToleranceMm = 1.0;
// A finger drawing a diagonal over 4 s, and one resting.
const std::vector<ScenarioTouch> kTouches = {{6000, 9000, 26000, 23000}, {24000, 8000, 24000, 8000}};
constexpr int kTouchMs = 4000;
// How far along its way the moving finger must have been reported.
constexpr double kSeenAlong = 0.6;
constexpr char kRefused[] = "its ui_config calibration is refused";

bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class ConfiguredCalibrationEndToEndTest : public e2e::ConsoleRunFixture,
                                          public ::testing::WithParamInterface<ConfiguredCalibration> {
protected:
    void SetUp() override {
        ConsoleRunFixture::SetUp();
        std::string text = core_testing::WithLogOn(kDefaultConfigText);
        const std::size_t calibration = text.find("<calibration param0");
        text.replace(calibration, text.find("/>", calibration) + 2 - calibration,
                     calibration_cases::CalibrationElement(GetParam().params));
        std::ofstream(programDir() + "config.xml", std::ios::trunc) << text;
        std::ostringstream scenario;
        scenario << "frame " << kSerial << " firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 "
                 << "rate=100\n";
        for (const ScenarioTouch& touch : kTouches) {
            scenario << "touch " << kSerial << " start=0 end=" << kTouchMs << " from=" << touch.fromX << ','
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
};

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

TEST_P(ConfiguredCalibrationEndToEndTest, TouchesFollowTheFingerThroughTheCalibrationOrUncalibrated) {
    const ConfiguredCalibration& c = GetParam();
    const bool used = c.fault == CalibrationFault::None;
    std::vector<ScenarioTouch> expected;
    for (const ScenarioTouch& touch : kTouches) {
        expected.push_back(used ? touch.Through(calibration_cases::kSampleCalibration) : touch);
    }
    // Contacts on both fingers, on the moving one from most of its way: it
    // comes out moving.
    const auto seen = [&] {
        const Spans spans = SpansOf(expected, Contacts());
        const auto moving = spans.along.find(0);
        return spans.along.size() == expected.size() && moving != spans.along.end() &&
               moving->second.first < 0.2 && moving->second.second > kSeenAlong;
    };

    const std::string settings = core_testing::ReadTextFile(programDir() + "config.xml");
    core_testing::ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    std::ofstream{cue()};
    EXPECT_TRUE(WaitFor(seen)) << "the service's standard error:\n" << core_testing::ReadTextFile(stderrPath());
    ASSERT_TRUE(console.Send(core_testing::Named("quit")));
    EXPECT_EQ(console.WaitExit(core_testing::kQuitLimit), 0);
    EXPECT_TRUE(seen());
    EXPECT_EQ(SpansOf(expected, Contacts()).stray, "");
    // The file stays as the user left it.
    EXPECT_EQ(core_testing::ReadTextFile(programDir() + "config.xml"), settings);
    EXPECT_FALSE(std::filesystem::exists(userConfig()));

    const std::string line = RefusedCalibrationNotice(programDir() + "config.xml", c.fault, NoticeLayout::Line);
    const std::string errors = core_testing::ReadTextFile(stderrPath());
    const std::string log = LogText();
    if (used) {
        EXPECT_EQ(errors.find(kRefused), std::string::npos) << errors;
        EXPECT_EQ(log.find(kRefused), std::string::npos);
    } else {
        EXPECT_EQ(testing_support::LogCapture::Count(errors, "console: " + line + "\n"), 1) << errors;
        EXPECT_EQ(testing_support::LogCapture::Count(errors, kRefused), 1) << errors;
        EXPECT_EQ(testing_support::LogCapture::Count(log, line), 1) << log;
    }
}

std::string CaseName(const ::testing::TestParamInfo<ConfiguredCalibration>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        const char ch = *p;
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += alnum ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Calibrations, ConfiguredCalibrationEndToEndTest,
                         ::testing::ValuesIn(calibration_cases::ConfiguredCalibrations()), CaseName);

}  // namespace
}  // namespace KX_MT_Service::configured_calibration_e2e
