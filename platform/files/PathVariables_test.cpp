#include "platform/files/PathVariables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/ScopedVariables.h"

namespace platform {
namespace {

TEST(PathVariablesTest, EveryPathGivenRelativeIsTakenFromTheStartFolderAndNothingElseChanges) {
    const std::string here = std::filesystem::current_path().string();
    const struct {
        const char* name;
        std::optional<std::string> given;
        std::optional<std::string> anchored;
    } cases[] = {
        {"KORVEX_RUNTIME_DIR", "build/run/runtime", here + "/build/run/runtime"},
        {"KORVEX_PROGRAM_DIR", "program/", here + "/program/"},
        {"KORVEX_REGISTRY", "registry.xml", here + "/registry.xml"},
        {"KORVEX_USER_CONFIG", "../settings/config.xml", here + "/../settings/config.xml"},
        {"KORVEX_DIGITIZER_LOG", "./digitizer.log", here + "/./digitizer.log"},
        {"KORVEX_SIM_FRAMES", "frames/two.scenario", here + "/frames/two.scenario"},
        // The built-in scenario is no file.
        {"KORVEX_SIM_FRAMES", "demo", "demo"},
        {"KORVEX_USER_CONFIG", "/etc/korvex/config.xml", "/etc/korvex/config.xml"},
        // Set but empty means the default, and unset stays unset.
        {"KORVEX_REGISTRY", "", ""},
        {"KORVEX_RUNTIME_DIR", std::nullopt, std::nullopt},
        // Not a path.
        {"KORVEX_DISPLAYS", "1920x1080", "1920x1080"},
    };
    for (const auto& c : cases) {
        testing_support::ScopedVariables variables;
        variables.Set(c.name, c.given);
        AnchorPathVariables();
        const char* now = std::getenv(c.name);
        EXPECT_EQ(now != nullptr ? std::optional<std::string>(now) : std::nullopt, c.anchored)
            << c.name << "=" << c.given.value_or("(unset)");
    }
}

}  // namespace
}  // namespace platform
