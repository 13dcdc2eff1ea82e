/*
 * Checks NormalPath's purely textual clean-up and AnchorPathVariables' rewriting of the
 * environment. The first test lists given and expected forms: "." and repeated '/' go, a ".."
 * removes the name before it, and a ".." above the root is dropped while one above a relative
 * start is kept. The second sets one variable per case, runs AnchorPathVariables, and compares
 * what getenv then returns, with nullopt standing for unset. Its rows show relative values joined
 * to the start folder, absolute ones only normalised, "demo" kept for the scenario variable only,
 * and variables outside kPathVariables untouched.
 */
#include "platform/files/PathVariables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/UserFolders.h"
#include "testing/ScopedVariables.h"

namespace platform {
namespace {

TEST(PathVariablesTest, NormalPathTakesDotsRepeatedSlashesAndDotDotsAwayByTheText) {
    // Example: "a/../../b" keeps one ".." as "../b", while "/a/b/../../.." stops at "/".
    const struct {
        const char* given;
        const char* normal;
    } cases[] = {
        {"/a/b/c", "/a/b/c"},
        {"/a/./b/.", "/a/b/"},
        {"/a//b///c", "/a/b/c"},
        {"//a", "/a"},
        {"///", "/"},
        {"/", "/"},
        {"/a/b/../c", "/a/c"},
        {"/x/work/../prog/", "/x/prog/"},
        {"/a/b/..", "/a/"},
        {"/a/b/../../..", "/"},
        {"/../a", "/a"},
        {"/a/b//", "/a/b/"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/.c", "/a/..b/.c"},
        // Relative paths stay relative; a ".." above their start is kept.
        {"a/./b", "a/b"},
        {"a/..", "."},
        {"./", "."},
        {"../work/./rt2/../rt", "../work/rt"},
        {"../../a/", "../../a/"},
        {"a/../../b", "../b"},
    };
    // The given text is streamed so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(NormalPath(c.given), c.normal) << c.given;
}

TEST(PathVariablesTest, EveryPathVariableIsTakenFromTheStartFolderInOneFormAndNothingElseChanges) {
    // The start folder may be "/" itself.
    const std::filesystem::path start = std::filesystem::current_path();
    // E.g. "build/run/runtime" is expected as the start folder joined with that name.
    const auto here = [&](const char* name) { return (start / name).string(); };
    // "../settings/config.xml" is expected under the start's parent, showing the ".." removed by
    // text; when the start is "/", its parent is "/" too.
    const auto above = [&](const char* name) { return (start.parent_path() / name).string(); };
    const struct {
        const char* name;
        std::optional<std::string> given;
        std::optional<std::string> anchored;
    } cases[] = {
        {"KORVEX_RUNTIME_DIR", "build/run/runtime", here("build/run/runtime")},
        {"KORVEX_PROGRAM_DIR", "program/", here("program/")},
        {"KORVEX_REGISTRY", "registry.xml", here("registry.xml")},
        {"KORVEX_USER_CONFIG", "../settings/config.xml", above("settings/config.xml")},
        {"KORVEX_DIGITIZER_LOG", "./digitizer.log", here("digitizer.log")},
        {"KORVEX_SIM_FRAMES", "frames//two.scenario", here("frames/two.scenario")},
        {"KORVEX_RUNTIME_DIR", "../work/./rt2/../rt", above("work/rt")},
        {"KORVEX_PROGRAM_DIR", "../work/../prog/", above("prog/")},
        // Absolute values are put in the same form.
        {"KORVEX_PROGRAM_DIR", "/opt/work/../prog", "/opt/prog"},
        {"KORVEX_REGISTRY", "//etc/./korvex//registry.xml", "/etc/korvex/registry.xml"},
        // The built-in scenario is no file.
        {"KORVEX_SIM_FRAMES", "demo", "demo"},
        {"KORVEX_SIM_FRAMES", "./demo", here("demo")},
        {"KORVEX_USER_CONFIG", "/etc/korvex/config.xml", "/etc/korvex/config.xml"},
        // Set but empty means the default, and unset stays unset.
        {"KORVEX_REGISTRY", "", ""},
        {"KORVEX_RUNTIME_DIR", std::nullopt, std::nullopt},
        // Not a path.
        {"KORVEX_DISPLAYS", "1920x1080", "1920x1080"},
        {"XDG_STATE_HOME", "/s/../t", "/s/../t"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each case gets its own and the variable's change ends
        // with that case.
        testing_support::ScopedVariables variables;
        variables.Set(c.name, c.given);
        AnchorPathVariables();
        const char* now = std::getenv(c.name);
        // A null getenv becomes nullopt so unset cases compare like set ones.
        EXPECT_EQ(now != nullptr ? std::optional<std::string>(now) : std::nullopt, c.anchored)
            << c.name << "=" << c.given.value_or("(unset)");
    }
}

}  // namespace
}  // namespace platform
