#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "service/core/testing/ConsoleProcess.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service::e2e {

// A folder for runs of the service program on a scenario file: the program
// folder (where the test puts "config.xml"), the private runtime folder, the
// settings store, the scenario, the digitizer report log and standard error.
class ConsoleRunFixture : public ::testing::Test {
protected:
    void SetUp() override { core_testing::MakeSimulatedConsoleFolders(dir_.str()); }

    // The service on the scenario's simulated frames, its digitizers writing
    // to the log, and no X display.
    core_testing::ConsoleOptions Options() const {
        return core_testing::SimulatedConsoleOptions(KORVEX_CONSOLE_PATH, dir_.str(), scenarioPath());
    }

    // Waits, generously, for what the service writes; each look reads its
    // files whole, so not too often.
    template <typename Predicate>
    static bool WaitForService(Predicate done) {
        return testing_support::WaitUntil(done, std::chrono::seconds(60), std::chrono::milliseconds(50));
    }

    std::string programDir() const { return dir_.str() + "program/"; }
    std::string runtimeDir() const { return dir_.str() + "run"; }
    // The user's copy of the settings, which every save writes.
    std::string userConfig() const { return dir_.str() + "config/korvex/config.xml"; }
    std::string scenarioPath() const { return dir_.str() + "e2e.scenario"; }
    std::string digitizerLog() const { return dir_.str() + "digitizer.log"; }
    std::string stderrPath() const { return dir_.str() + "stderr.txt"; }

    testing_support::TempDir dir_;
};

}  // namespace KX_MT_Service::e2e
