// Light-model frames played whole through the service program: their light
// frames come over the bulk link, and the virtual digitizer's contacts must
// follow the scenario's touches. Prints one line per run: its contacts and
// their distances from the paths; run with --gtest_filter='LightModelEndToEnd*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/device/SqmTrace.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/e2e/ConsoleRunFixture.h"
#include "service/e2e/ScenarioTouches.h"
#include "testing/ScopedVariable.h"

namespace KX_MT_Service {
namespace {

using core_testing::ConsoleProcess;
using e2e::FrameSizeMm;
using e2e::ScenarioTouch;

// How far a reported contact may lie from its touch's path: as in the other
// end-to-end runs, a millimetre; along an edge, where the slanted axes have only
// edge beams, a quarter more.
constexpr double kToleranceMm = 1.0;
constexpr double kEdgeToleranceMm = 1.25;
constexpr char kSerial[] = "L1";
// The touches move over this time from their start; the run ends once every
// moving touch has been reported over most of its way.
constexpr int kTouchMs = 10000;
constexpr double kSeenAlong = 0.75;
// Auto scale evaluates a cycle of 128 light frames on the 129th. The output
// sends at most two contact reports a light frame (its own and one
// interpolated), so this many reports take more than two cycles.
constexpr std::size_t kReportsOverTwoCycles = 800;
// The lines of the frame's device trace that say the service has learned the
// light of every beam: the end of auto scale's first cycle, or, for a model
// that is never auto scaled, the max-light table read from the frame.
constexpr char kFirstCycleLearned[] = "\nAuto scale End.\n";
constexpr char kTableRead[] = " getMaxLightComplete\n";

// One frame of a light model and its touches.
struct LightScenario {
    std::string frame;  // the frame line's keys after the serial
    FrameSizeMm size;
    std::vector<ScenarioTouch> touches;
    double toleranceMm = kToleranceMm;
    const char* learned = kFirstCycleLearned;  // the trace's line once the light is learned
    int touchMs = kTouchMs;  // how long they take over their way

    // The touches come down together once the file `cue` is there; without
    // one, from the start.
    std::string Text(const std::string& cue = {}) const {
        std::ostringstream text;
        text << "frame " << kSerial << ' ' << frame << " size_mm=" << size.width << ',' << size.height << '\n';
        for (const ScenarioTouch& touch : touches) {
            text << "touch " << kSerial << " start=0 end=" << touchMs << " from=" << touch.fromX << ','
                 << touch.fromY << " to=" << touch.toX << ',' << touch.toY << " diameter_mm=10";
            if (!cue.empty()) text << " after=" << cue;
            text << '\n';
        }
        return text.str();
    }
};

// A fine frame: LEDs 2 mm apart.
constexpr FrameSizeMm kFineFrame{1210, 680};

class LightModelEndToEndTest : public e2e::ConsoleRunFixture {
protected:
    void SetUp() override {
        ConsoleRunFixture::SetUp();
        std::ofstream(programDir() + "config.xml", std::ios::trunc) << kDefaultConfigText;
    }

    // The frame's device trace in the service's state folder, with its folder
    // made as the panel makes it for the service it starts.
    std::string MakeTrace() {
        testing_support::ScopedVariable folder("XDG_STATE_HOME", Options().environment.at("XDG_STATE_HOME"));
        EXPECT_TRUE(MakeSqmTraceFolder());
        return SqmTracePath(kSerial);
    }

    // Runs the service alone on the scenario (it opens the frame itself), lets
    // the fingers come down once the service has learned the frame's light,
    // whenever that is on a slow build or a busy machine, and runs it until
    // every moving touch has been reported over most of its way, then quits
    // it; the contact reports it wrote.
    std::vector<platform::DecodedDigitizerReport> Play(const LightScenario& scenario) {
        const std::string trace = MakeTrace();
        const std::string cue = dir_.str() + "learned";
        std::ofstream(scenarioPath(), std::ios::trunc) << scenario.Text(cue);
        ConsoleProcess console(Options());
        EXPECT_TRUE(console.Started());
        const auto learned = [&] { return core_testing::ReadTextFile(trace).find(scenario.learned) != std::string::npos; };
        EXPECT_TRUE(WaitForService(learned)) << "the service's standard error:\n" << core_testing::ReadTextFile(stderrPath());
        EXPECT_TRUE(Contacts().empty()) << "a contact before any finger came down";
        std::ofstream{cue};  // the fingers come down
        WaitForService([&] { return EveryTouchSeen(scenario, Contacts()); });
        EXPECT_TRUE(console.Send(core_testing::Named("quit")));
        EXPECT_EQ(console.WaitExit(std::chrono::seconds(30)), 0);
        const auto contacts = Contacts();
        EXPECT_TRUE(EveryTouchSeen(scenario, contacts))
            << "the service's standard error:\n" << core_testing::ReadTextFile(stderrPath());
        return contacts;
    }

    // Every touching contact lies on one of the scenario's touches, each touch
    // keeps one id from down to up, and no id moves to another touch. Prints
    // how many there were and how far they lay from their touches' paths.
    static void ExpectContactsFollowTouches(const LightScenario& scenario,
                                            const std::vector<platform::DecodedDigitizerReport>& reports) {
        std::map<int, std::set<int>> touchesOfId;
        std::map<int, std::set<int>> idsOfTouch;
        std::vector<double> distances;
        for (const auto& report : reports) {
            for (const platform::ReportedContact& contact : report.contacts) {
                if (contact.status != platform::ContactStatus::Touching) continue;
                double distance = 0;
                const int touch = e2e::TouchAt(scenario.touches, scenario.size, scenario.toleranceMm, contact.x,
                                               contact.y, &distance);
                ASSERT_GE(touch, 0) << "contact " << int(contact.contactId) << " at " << contact.x << ","
                                    << contact.y << ", " << distance << " mm from the nearest touch";
                touchesOfId[contact.contactId].insert(touch);
                idsOfTouch[touch].insert(contact.contactId);
                distances.push_back(distance);
            }
        }
        EXPECT_GE(distances.size(), 100 * scenario.touches.size());
        if (!distances.empty()) {
            std::sort(distances.begin(), distances.end());
            double sum = 0;
            for (const double distance : distances) sum += distance;
            std::printf("%s: %zu contacts, mm from their paths: mean %.3f, 95th percentile %.3f, most %.3f\n",
                        ::testing::UnitTest::GetInstance()->current_test_info()->name(), distances.size(),
                        sum / static_cast<double>(distances.size()), distances[distances.size() * 95 / 100],
                        distances.back());
        }
        ASSERT_EQ(idsOfTouch.size(), scenario.touches.size());
        for (const auto& [touch, ids] : idsOfTouch) EXPECT_EQ(ids.size(), 1u) << "touch " << touch;
        for (const auto& [id, touches] : touchesOfId) EXPECT_EQ(touches.size(), 1u) << "id " << id;
    }

    // How far along its path each touch was reported, least and most.
    static std::vector<std::pair<double, double>> ReportedSpans(
        const LightScenario& scenario, const std::vector<platform::DecodedDigitizerReport>& reports) {
        std::vector<std::pair<double, double>> spans(scenario.touches.size(), {1.0, 0.0});
        for (const auto& report : reports) {
            for (const platform::ReportedContact& contact : report.contacts) {
                if (contact.status != platform::ContactStatus::Touching) continue;
                const int touch =
                    e2e::TouchAt(scenario.touches, scenario.size, scenario.toleranceMm, contact.x, contact.y);
                if (touch < 0) continue;
                const double along = scenario.touches[touch].Along(scenario.size, contact.x, contact.y);
                spans[touch].first = std::min(spans[touch].first, along);
                spans[touch].second = std::max(spans[touch].second, along);
            }
        }
        return spans;
    }

    std::size_t ContactReportCount() const { return Contacts().size(); }

private:
    static bool EveryTouchSeen(const LightScenario& scenario,
                               const std::vector<platform::DecodedDigitizerReport>& reports) {
        const auto spans = ReportedSpans(scenario, reports);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const ScenarioTouch& touch = scenario.touches[i];
            const bool moving = touch.fromX != touch.toX || touch.fromY != touch.toY;
            if (spans[i].first > spans[i].second || (moving && spans[i].second < kSeenAlong)) return false;
        }
        return true;
    }

    std::vector<platform::DecodedDigitizerReport> Contacts() const {
        std::vector<platform::DecodedDigitizerReport> contacts;
        for (auto& report : core_testing::DecodeReportLines(core_testing::ReadTextFile(digitizerLog()))) {
            if (report.kind == platform::DigitizerReportKind::Contacts) contacts.push_back(std::move(report));
        }
        return contacts;
    }
};

// One finger drawing a diagonal.
const std::vector<ScenarioTouch> kOneFinger = {{6000, 8000, 26000, 24000}};

TEST_F(LightModelEndToEndTest, EightBitSamplesWithThreeAxesASide) {
    const LightScenario scenario{"firmware=0x0420 leds=600,340 axes=3,3 offset=2,2 rate=120", kFineFrame, kOneFinger};
    ExpectContactsFollowTouches(scenario, Play(scenario));
}

TEST_F(LightModelEndToEndTest, PackedIntervals) {
    const LightScenario scenario{"firmware=0x1220 leds=600,340 axes=3,3 offset=2,2 rate=120", kFineFrame, kOneFinger};
    ExpectContactsFollowTouches(scenario, Play(scenario));
}

// Model 0x16 sends 16-bit samples and no max-light table: the service learns
// each beam's light by auto scale over cycles of 128 frames from its first
// light frame, and a finger down during the first cycle would darken the
// light it learns.
TEST_F(LightModelEndToEndTest, SixteenBitSamples) {
    const LightScenario scenario{"firmware=0x1620 leds=600,340 axes=3,3 offset=2,2 rate=120", kFineFrame, kOneFinger};
    ExpectContactsFollowTouches(scenario, Play(scenario));
}

// Model 0x07 with a finger along its left edge, where the slanted axes have
// only edge beams: their lit bands tell where the finger is not. Its light
// frames are never auto scaled: the table read from the frame is its light.
TEST_F(LightModelEndToEndTest, EdgeBeamsNearTheEdge) {
    constexpr FrameSizeMm kModel07Frame{1040, 585};
    const LightScenario scenario{"firmware=0x0705 leds=400,225 axes=3,3 offset=8,8 rate=120",
                                 kModel07Frame,
                                 {{378, 3361, 378, 14004}},  // 12 mm from the left, 60 mm to 250 mm down
                                 kEdgeToleranceMm,
                                 kTableRead};
    ExpectContactsFollowTouches(scenario, Play(scenario));
}

// Two fingers swiping past each other in opposite directions: halfway they
// share the same beams of the straight axis, and the slanted axes (steep
// enough to tell apart touches this far apart) keep them apart.
TEST_F(LightModelEndToEndTest, CrossingFingersKeepTheirIds) {
    const LightScenario scenario{"firmware=0x0420 leds=600,340 axes=3,3 offset=60,60 rate=120",
                                 kFineFrame,
                                 {{6000, 10000, 26000, 10000}, {26000, 22000, 6000, 22000}}};
    const auto reports = Play(scenario);
    ExpectContactsFollowTouches(scenario, reports);
    // Both were reported before and after they passed each other.
    for (const auto& [least, most] : ReportedSpans(scenario, reports)) {
        EXPECT_LT(least, 0.4);
        EXPECT_GT(most, 0.6);
    }
}

// The panel's Night Club Mode: the settings record the service gives, with
// its auto-scale enable (offset 76) set, sent back.
void SetAutoScaleEnable(ConsoleProcess& console, bool enable) {
    ASSERT_TRUE(console.Send(core_testing::Named("GetParam")));
    const auto param = console.ReceiveNamed("GetParam");
    ASSERT_TRUE(param.has_value());
    ASSERT_GE(param->size(), 9u + 96u);
    core_testing::Bytes setParam = core_testing::Named("SetParam");
    setParam.insert(setParam.end(), param->begin() + 9, param->begin() + 9 + 96);
    core_testing::SetIntAt(setParam, 9 + 76, enable ? 1 : 0);
    ASSERT_TRUE(console.Send(setParam));
    const auto reply = console.ReceiveNamed("SetParam");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(core_testing::IntAt(*reply, 9), 0);
}

// Night Club Mode from the panel reaches the open frame's device: auto scale,
// which the device traces once a cycle of 128 light frames, stops while it is
// on and runs again once it is left.
TEST_F(LightModelEndToEndTest, NightClubModeStopsAutoScaleUntilItIsLeft) {
    const std::string trace = MakeTrace();
    // A finger down all along, whose contact reports count the light frames.
    LightScenario scenario{"firmware=0x0420 leds=600,340 axes=3,3 offset=2,2 rate=120", kFineFrame, kOneFinger};
    scenario.touchMs = 600000;
    std::ofstream(scenarioPath(), std::ios::trunc) << scenario.Text();
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    const auto cycles = [&] {
        const std::string text = core_testing::ReadTextFile(trace);
        std::size_t count = 0;
        for (std::size_t at = text.find(" Auto scale Begin:\n"); at != std::string::npos;
             at = text.find(" Auto scale Begin:\n", at + 1)) {
            ++count;
        }
        return count;
    };

    // The shipped settings allow auto scale.
    ASSERT_TRUE(WaitForService([&] { return cycles() > 0 && ContactReportCount() > 0; }))
        << "the service's standard error:\n" << core_testing::ReadTextFile(stderrPath());
    SetAutoScaleEnable(console, false);
    // A cycle under way as the switch turned may still end; after it, none.
    const std::size_t cyclesAtSwitch = cycles();
    const std::size_t reportsAtSwitch = ContactReportCount();
    ASSERT_TRUE(WaitForService([&] { return ContactReportCount() >= reportsAtSwitch + kReportsOverTwoCycles; }));
    EXPECT_LE(cycles(), cyclesAtSwitch + 1);

    SetAutoScaleEnable(console, true);
    const std::size_t cyclesAtReturn = cycles();
    EXPECT_TRUE(WaitForService([&] { return cycles() > cyclesAtReturn; }));
    EXPECT_TRUE(console.Send(core_testing::Named("quit")));
    EXPECT_EQ(console.WaitExit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace KX_MT_Service
