/*
 * Checks the command-line parse against a table of argument lists, and checks that only an
 * absolute service path is chosen.
 */
#include "panel/startup/PanelSwitches.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

// One row of the table: the arguments and the switches expected from them.
struct SwitchCase {
    std::vector<std::string> args;
    bool quit;
    bool hidden;
    std::int32_t request;
    std::optional<std::string> servicePath;
};

TEST(PanelSwitchesTest, TheCommandLineTable) {
    // The rows cover case and backslash forms, first-letter matches such as /quiet, near misses
    // such as /calibrated, and paths before or after switches; {"", "/s"} shows that an empty
    // first argument gives no path but the hidden switch is still read.
    const SwitchCase cases[] = {
        {{}, false, false, 0, std::nullopt},
        {{"/q"}, true, false, 0, std::nullopt},
        {{"\\Quit"}, true, false, 0, std::nullopt},
        {{"/quiet"}, true, false, 0, std::nullopt},
        {{"/s"}, false, true, 0, std::nullopt},
        {{"/silent"}, false, true, 0, std::nullopt},
        {{"/S"}, false, true, 0, std::nullopt},
        {{"/CALIBRATE"}, false, false, 2, std::nullopt},
        {{"\\calibrate"}, false, false, 2, std::nullopt},
        {{"/calibrated"}, false, false, 0, std::nullopt},
        {{"/ResetCalibration"}, false, false, 3, std::nullopt},
        {{"/other"}, false, false, 0, std::nullopt},
        {{"/opt/korvex/console"}, false, false, 0, "/opt/korvex/console"},
        {{"/opt/korvex/console", "/s"}, false, false, 0, "/opt/korvex/console"},
        {{"/s", "/opt/korvex/console"}, false, true, 0, "/opt/korvex/console"},
        {{"/calibrate", "/opt/x/console"}, false, false, 2, "/opt/x/console"},
        {{"/q", "/s"}, true, false, 0, std::nullopt},
        {{"x", "/s"}, false, true, 0, "x"},
        {{"", "/s"}, false, true, 0, std::nullopt},
        {{"x", "/q"}, false, false, 0, "x"},
        {{"bin/console"}, false, false, 0, "bin/console"},
    };
    for (const SwitchCase& c : cases) {
        std::string line;
        // Puts each argument in brackets so a failure names its row.
        for (const std::string& a : c.args) line += "[" + a + "]";
        const PanelSwitches switches = ParseSwitches(c.args);
        EXPECT_EQ(switches.quit, c.quit) << line;
        EXPECT_EQ(switches.hidden, c.hidden) << line;
        EXPECT_EQ(switches.request, c.request) << line;
        EXPECT_EQ(switches.servicePath, c.servicePath) << line;
    }
}

TEST(PanelSwitchesTest, TheServiceProgramIsAnAbsolutePathOnly) {
    EXPECT_EQ(ChooseServicePath(ParseSwitches({}), "/opt/korvex/"), "/opt/korvex/console");
    EXPECT_EQ(ChooseServicePath(ParseSwitches({"/s", "/srv/console"}), "/opt/korvex/"), "/srv/console");
    // A relative path is rejected rather than resolved against the program folder.
    EXPECT_EQ(ChooseServicePath(ParseSwitches({"bin/console"}), "/opt/korvex/"), std::nullopt);
    // "x" is relative as well, so the hidden switch after it does not change the result.
    EXPECT_EQ(ChooseServicePath(ParseSwitches({"x", "/s"}), "/opt/korvex/"), std::nullopt);
}

}  // namespace
}  // namespace KX_MT_Service
