// The scripts that build configure a build folder only when the build needs
// it: a folder not configured yet, or configured with another value of one of
// their options; otherwise `cmake --build` alone, which configures again by
// itself when a CMakeLists.txt changed. CMake's output is never hidden.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;

struct ConfigureCase {
    const char* name;
    bool ninjaFile;     // the folder holds build.ninja
    const char* cache;  // CMakeCache.txt; none when null
    std::vector<std::string> options;
    bool configures;
};

TEST(ConfigureScriptTest, ConfiguresOnlyAFolderNotConfiguredAsAsked) {
    const char* const kCache =
        "# This is the CMakeCache file.\n"
        "//Choose the type of build\n"
        "CMAKE_BUILD_TYPE:STRING=Debug\n"
        "KORVEX_SANITIZE:BOOL=ON\n"
        "//No help, variable specified on the command line.\n"
        "KORVEX_BUILD_BENCH:UNINITIALIZED=OFF\n"
        "KORVEX_SANITIZE_EXTRA:STRING=ON\n";
    const ConfigureCase cases[] = {
        {"a new folder", false, nullptr, {"-DCMAKE_BUILD_TYPE=Debug"}, true},
        {"configured as asked", true, kCache, {"-DCMAKE_BUILD_TYPE=Debug", "-DKORVEX_SANITIZE=ON"}, false},
        {"configured as asked, an option with its type", true, kCache, {"-DKORVEX_SANITIZE:BOOL=ON"}, false},
        {"configured, no option asked", true, kCache, {}, false},
        {"another build type", true, kCache, {"-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVEX_SANITIZE=ON"}, true},
        {"an option the cache lacks", true, kCache, {"-DCMAKE_BUILD_TYPE=Debug", "-DKORVEX_TSAN=ON"}, true},
        {"an option the cache holds a longer name of", true, "KORVEX_SANITIZE_EXTRA:STRING=ON\n",
         {"-DKORVEX_SANITIZE=ON"}, true},
        {"no build.ninja", false, kCache, {"-DCMAKE_BUILD_TYPE=Debug"}, true},
        {"no cache", true, nullptr, {"-DCMAKE_BUILD_TYPE=Debug"}, true},
    };
    for (const ConfigureCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        // A cmake that says what it was asked.
        const std::string fake = dir.str() + "bin/cmake";
        testing_support::WriteBytes(fake, "#!/bin/sh\necho \"cmake $*\"\n");
        ::chmod(fake.c_str(), 0755);
        const std::string build = dir.str() + "build";
        std::filesystem::create_directories(build);
        if (c.ninjaFile) testing_support::WriteBytes(build + "/build.ninja", "");
        if (c.cache != nullptr) testing_support::WriteBytes(build + "/CMakeCache.txt", c.cache);

        testing_support::ChildOptions options;
        options.program = "/bin/bash";
        options.args = {"-c", "source \"$0/scripts/configure.sh\" && configure_build \"$@\"", KORVEX_SOURCE_DIR, build};
        options.args.insert(options.args.end(), c.options.begin(), c.options.end());
        const char* path = std::getenv("PATH");
        options.environment = {{"PATH", dir.str() + "bin:" + (path != nullptr ? path : "/usr/bin:/bin")}};
        options.stderrPath = dir.str() + "errors";
        testing_support::ChildProcess script(options);
        std::string asked = "cmake -S " KORVEX_SOURCE_DIR " -B " + build + " -G Ninja";
        for (const std::string& option : c.options) asked += " " + option;
        EXPECT_EQ(script.ReadOutputToEnd(30s), c.configures ? asked + "\n" : "");
        EXPECT_EQ(script.WaitExit(30s), 0);
        EXPECT_EQ(dir.ReadFile("errors"), "");
    }
}

}  // namespace
}  // namespace korvex_system
