// The sample scenarios shipped in config/scenarios: each one loads, the
// composite's configuration names its frames, the composite runs as its
// documentation says, and the calibration sample, run as its recipe says,
// stores a calibration that puts its last touch where the display shows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/device/FrameModels.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/text/StringHelpers.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;

const std::string kSamples = KORVEX_SOURCE_DIR "/config/scenarios/";

KX_MT_Service::Scenario Load(const std::string& name) {
    KX_MT_Service::Scenario scenario;
    std::string error;
    EXPECT_TRUE(KX_MT_Service::LoadScenarioFile(kSamples + name, scenario, error)) << name << ": " << error;
    return scenario;
}

TEST(SampleScenariosTest, EverySampleLoadsAndTheCompositesConfigurationNamesItsFrames) {
    int samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSamples)) {
        if (entry.path().extension() != ".scenario") continue;
        ++samples;
        EXPECT_FALSE(Load(entry.path().filename().string()).frames.empty()) << entry.path();
    }
    EXPECT_GE(samples, 3);

    for (const auto& frame : Load("light-model.scenario").frames) {
        EXPECT_TRUE(KX_MT_Service::IsMaxLightModel(frame.firmware, 0)) << frame.serial << " sends light frames";
    }

    // The composite's element, added to the shipped configuration as the run
    // adds it, makes one group of the scenario's two frames.
    std::string config = testing_support::ReadBytes(KORVEX_SOURCE_DIR "/config/config.xml");
    config.insert(config.rfind("</multitouch>"), testing_support::ReadBytes(kSamples + "composite.xml"));
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(config.c_str()), tinyxml2::XML_SUCCESS);
    KX_MT_Service::CompositeScreenConfigSet set;
    ASSERT_TRUE(KX_MT_Service::LoadCompositeScreenConfigs(document, set));
    ASSERT_EQ(set.groups.size(), 1u);
    const auto frames = Load("composite.scenario").frames;
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_EQ(set.serialIndex.count(KX_MT_Service::StringToWideString(frame.serial)), 1u) << frame.serial;
    }
}

// The recipe: the run's panel started with /calibrate on the calibration
// sample, for 30 s. Then the sample again without /calibrate, the service
// alone: its touches hold still, and each prints where the screen shows it.
TEST(SampleScenariosTest, TheCalibrationRecipeStoresACalibrationThatLaterRunsGoThrough) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    InstalledSystem system({0, 0, 1});
    ASSERT_EQ(system.InstallError(), "");
    // The run's output, after it ended by itself.
    const auto run = [&](const std::vector<std::string>& panelArgs, const std::string& display) {
        testing_support::ChildOptions options = system.RunnerOptions(system.ProgramFolder(), display);
        options.args.insert(options.args.end(), panelArgs.begin(), panelArgs.end());
        options.environment["KORVEX_SIM_FRAMES"] = kSamples + "calibration.scenario";
        options.environment["KORVEX_RUN_SECONDS"] = "30";
        testing_support::ChildProcess runner(options);
        EXPECT_TRUE(runner.Started());
        EXPECT_EQ(runner.WaitExit(90s), 0);
        const std::string output = runner.ReadOutputToEnd(5s);
        EXPECT_NE(output.find("run: stopped\n"), std::string::npos) << output;
        return output;
    };
    const std::string output = run({"/calibrate"}, std::getenv("DISPLAY"));
    const std::string panelErrors = testing_support::ReadBytes(system.ProgramFolder() + "panel.err");
    EXPECT_EQ(panelErrors.find("Set calibration value fail!"), std::string::npos) << panelErrors;

    // Stored in the run's settings, which the run keeps as the user's copy.
    const std::string config = testing_support::ReadBytes(system.ProgramFolder() + "settings/config.xml");
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(config.c_str()), tinyxml2::XML_SUCCESS) << config;
    const tinyxml2::XMLElement* calibration =
        document.RootElement() != nullptr ? document.RootElement()->FirstChildElement("ui_config") : nullptr;
    calibration = calibration != nullptr ? calibration->FirstChildElement("calibration") : nullptr;
    ASSERT_NE(calibration, nullptr) << config;
    const char* first = calibration->Attribute("param0");
    EXPECT_TRUE(first != nullptr && *first != '\0') << "no calibration stored\n" << config;

    // The touch the frame reports off the middle comes out in the middle.
    EXPECT_TRUE(PrintedNear(output, 16384, 16384, 300)) << output << panelErrors;
    EXPECT_FALSE(PrintedNear(output, 17850, 17748, 300)) << "the touch came out uncalibrated\n" << output;

    // The four targets, which the frame reports off their places, come out on
    // the calibration's reference points, and the middle in the middle.
    const std::string again = run({}, "");
    const int places[][2] = {{8192, 8192}, {24576, 8192}, {8192, 24576}, {24576, 24576}, {16384, 16384}};
    for (const auto& place : places) {
        EXPECT_TRUE(PrintedNear(again, place[0], place[1], 50)) << place[0] << "," << place[1] << "\n" << again;
    }
    EXPECT_FALSE(PrintedNear(again, 10000, 9600, 50)) << "the first target came out uncalibrated\n" << again;
}


// The composite sample as its documentation runs it: the run makes a virtual
// digitizer for each frame of the group, and the finger that crosses from the
// left frame onto the right one comes out on both sides of the middle.
TEST(SampleScenariosTest, TheCompositeRunsTouchesComeOutOnBothSidesOfTheMiddle) {
    InstalledSystem system({0, 0, 1});
    ASSERT_EQ(system.InstallError(), "");
    testing_support::ChildOptions options = system.RunnerOptions(system.Prefix(), "");
    options.environment["KORVEX_SIM_FRAMES"] = kSamples + "composite.scenario";
    options.environment["KORVEX_RUN_CONFIG"] = kSamples + "composite.xml";
    testing_support::ChildProcess runner(options);
    ASSERT_TRUE(runner.Started());

    // The finger runs at y 16000 from x 3000 to the middle on the left frame,
    // then on from the middle to x 29000 on the right one.
    const auto printedBetween = [](const std::string& output, int fromX, int toX) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            int id = 0, x = 0, y = 0;
            if (std::sscanf(line.c_str(), "id %d down x %d y %d", &id, &x, &y) == 3 && x >= fromX && x <= toX &&
                std::abs(y - 16000) <= 500) {
                return true;
            }
        }
        return false;
    };
    std::string output;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            output = runner.ReadOutputUntil("\x01", 100ms);
            return printedBetween(output, 2000, 15384) && printedBetween(output, 17384, 30000);
        },
        60s))
        << output << testing_support::ReadBytes(system.Folder() + "run.err");
    ::kill(-runner.Pid(), SIGINT);
    EXPECT_EQ(runner.WaitExit(90s), 0) << output;
    output = runner.ReadOutputToEnd(5s);
    EXPECT_NE(output.find("\nrun: 2 virtual digitizers\n"), std::string::npos) << output;
    EXPECT_NE(output.find("run: stopped\n"), std::string::npos) << output;

    // The service opened the digitizer of each frame.
    const std::string logs = system.Prefix() + "state/korvex/log/";
    const std::vector<std::string> names = testing_support::FolderNames(logs);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string log = testing_support::ReadBytes(logs + name);
        EXPECT_EQ(log.find("Fail to open expected digitizer"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace korvex_system
