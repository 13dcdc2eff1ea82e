// The built program run as an installer runs it: a temporary system root and
// program folder, the argument examples of the utility, standard output
// compared whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drvinst/testing/SetupFixture.h"
#include "testing/ChildProcess.h"

namespace drvinst {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using setup_testing::kInf;
using setup_testing::kPrompt;
using setup_testing::kRepositoryFolder;
using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::FolderNames;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// Bounds each read and each wait, so a hung child fails the test instead of blocking it.
constexpr auto kLimit = 20s;

// One run of the built program: setup runs, a change to the program folder, the run itself, its
// expected output, and a check of the root.
struct Row {
    std::string name;
    // Runs before the row's own, each silent.
    std::vector<std::vector<std::string>> before;
    // Changes the program folder after `before`.
    std::function<void(const fs::path& program)> change;
    std::vector<std::string> args;
    std::string output;  // "<root>" stands for the system root
    std::function<void(const fs::path& root)> check;
};

// What one install with the section leaves behind: oem0 with its bytes, a record of the package
// and section, and the driver file in the repository.
const auto kInstalledWithSection = [](const fs::path& root) {
    EXPECT_EQ(FolderNames(root / "inf"), (std::vector<std::string>{"oem0.inf", "oem0.pkg"}));
    EXPECT_EQ(ReadBytes(root / "inf" / "oem0.inf"), kInf);
    EXPECT_EQ(ReadBytes(root / "inf" / "oem0.pkg"), "package " + kRepositoryFolder + "\nsection Install\n");
    EXPECT_EQ(ReadBytes(root / kRepositoryFolder / "kxtouch.sys"), "driver");
};

const auto kNothingInstalled = [](const fs::path& root) { EXPECT_EQ(FolderNames(root / "inf"), std::vector<std::string>{}); };

// The environment points the child at the test's root and program folder.
ChildOptions Options(const setup_testing::SetupFolders& folders, const std::vector<std::string>& args) {
    ChildOptions options;
    options.program = KORVEX_DRVINST_PATH;
    options.args = args;
    options.environment = {{"KORVEX_SYSTEM_ROOT", folders.RootText()}, {"KORVEX_PROGRAM_DIR", folders.program.str()}};
    return options;
}

TEST(DrvinstProgram, RunsTheArgumentExamplesAsInstallersDo) {
    const std::vector<Row> rows = {
        {"verbose install", {}, nullptr, {"-is", "a.inf", "Install"},
         "name of \"a.inf\" is\n\"<root>/inf/oem0.inf\"\n" + kPrompt, kInstalledWithSection},
        {"silent install", {}, nullptr, {"-i", "a.inf", "Install"}, "", kInstalledWithSection},
        {"INF before the install option", {}, nullptr, {"a.inf", "-i"}, "", kNothingInstalled},
        {"no section", {}, nullptr, {"-s", "-i", "a.inf"}, "no section name for [a.inf]\n" + kPrompt,
         kNothingInstalled},
        {"remove wins", {{"-i", "a.inf", "Install"}}, nullptr, {"-r", "-i", "a.inf", "Install"}, "",
         [](const fs::path& root) {
             EXPECT_EQ(FolderNames(root / "inf"), std::vector<std::string>{});
             EXPECT_FALSE(fs::exists(root / kRepositoryFolder));
         }},
        {"upper-case name ignored", {}, nullptr, {"-is", "A.INF", "Install"}, kPrompt, kNothingInstalled},
        {"same bytes again", {{"-i", "a.inf", "Install"}}, nullptr, {"-is", "a.inf", "Install"},
         "already exist,name of \"a.inf\", overwrite\nname of \"a.inf\" is\n\"<root>/inf/oem0.inf\"\n" + kPrompt,
         kInstalledWithSection},
        {"changed bytes", {{"-i", "a.inf", "Install"}},
         [](const fs::path& program) { WriteBytes(program / "a.inf", kInf + "; build 2\n"); },
         {"-is", "a.inf", "Install"}, "name of \"a.inf\" is\n\"<root>/inf/oem1.inf\"\n" + kPrompt,
         [](const fs::path& root) {
             EXPECT_EQ(FolderNames(root / "inf"), (std::vector<std::string>{"oem0.inf", "oem0.pkg", "oem1.inf", "oem1.pkg"}));
             EXPECT_EQ(ReadBytes(root / "inf" / "oem1.inf"), kInf + "; build 2\n");
         }},
        {"verbose removal", {{"-i", "a.inf", "Install"}}, nullptr, {"-s", "-r", "a.inf"},
         "systemdir:<root>/system\n"
         "not found dir:<root>/system/ReinstallBackups/*\n"
         "systemdir:<root>/system\n"
         "remove :<root>/" + kRepositoryFolder + "/a.inf,name of \"<root>/" + kRepositoryFolder + "/a.inf\" is\n"
         "\"<root>/inf/oem0.inf\"\n"
         "destInfName:oem0.inf\n"
         "SetupUninstallOEMInf succeed\n"
         "succeed.\n" + kPrompt,
         kNothingInstalled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setup_testing::SetupFolders folders;
        for (const auto& args : row.before) {
            ChildProcess setup(Options(folders, args));
            ASSERT_TRUE(setup.Started());
            // Setup runs are silent, so any output means they failed.
            ASSERT_EQ(setup.ReadOutputToEnd(kLimit), "");
            ASSERT_EQ(setup.WaitExit(kLimit), 0);
        }
        if (row.change) row.change(folders.program.path());

        ChildProcess child(Options(folders, row.args));
        ASSERT_TRUE(child.Started());
        // A verbose run always ends with the prompt, so its expected output tells the two modes
        // apart.
        const bool verbose = row.output.ends_with(kPrompt);
        if (verbose) {
            // Reads only up to the prompt, because the child then blocks waiting for input.
            EXPECT_EQ(folders.WithRootNamed(child.ReadOutputUntil(kPrompt, kLimit)), row.output);
            // It waits for a key: no exit while standard input stays open and empty.
            EXPECT_EQ(child.WaitExit(300ms), std::nullopt);
            // One newline releases the child's wait for a key.
            ASSERT_TRUE(child.WriteInput("\n"));
            EXPECT_EQ(folders.WithRootNamed(child.ReadOutputToEnd(kLimit)), row.output);
        } else {
            // Standard input stays open: a silent run must not wait on it.
            EXPECT_EQ(folders.WithRootNamed(child.ReadOutputToEnd(kLimit)), row.output);
        }
        // Every row must exit with 0, even when its steps fail.
        EXPECT_EQ(child.WaitExit(kLimit), 0);
        row.check(folders.Root());
    }
}

}  // namespace
}  // namespace drvinst
