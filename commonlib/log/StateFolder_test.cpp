#include "commonlib/log/StateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/ProgramFolder.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

namespace fs = std::filesystem;
using Make = platform::ConfinedFolder::Make;

class StateFolderTest : public ::testing::Test {
protected:
    testing_support::TempDir dir_;
    testing_support::ScopedVariable state_{"XDG_STATE_HOME", dir_.str() + "state"};
};

TEST_F(StateFolderTest, EachFolderLiesInTheSystemsStateFolderUnderItsOldName) {
    const std::string base = dir_.str() + "state/korvex/";
    EXPECT_EQ(StateFolderPath(kLogFolder), base + "log");
    EXPECT_EQ(StateFolderPath(kReportFolder), base + "Report");
    EXPECT_EQ(StateFolderPath(kWorkFolder), base + "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}");
}

TEST_F(StateFolderTest, AMissingFolderIsMadePrivateWithTheFoldersAboveIt) {
    platform::FolderProblem problem;
    EXPECT_FALSE(OpenStateFolder(kLogFolder, Make::No, &problem));
    EXPECT_EQ(problem.kind, platform::FolderProblem::Kind::Missing) << "not made yet, so not refused";
    EXPECT_FALSE(fs::exists(dir_.str() + "state"));
    const std::optional<platform::ConfinedFolder> folder = OpenStateFolder(kLogFolder, Make::Yes, &problem);
    ASSERT_TRUE(folder) << problem.line;
    EXPECT_EQ(folder->Path(), StateFolderPath(kLogFolder));
    EXPECT_TRUE(OpenStateFolder(kLogFolder, Make::No));
    for (const std::string& made : {dir_.str() + "state", dir_.str() + "state/korvex", StateFolderPath(kLogFolder)}) {
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0) << made;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
}

// What is in the folder's place and is not this user's private folder is
// never used; the reason is handed back and said once on standard error.
TEST_F(StateFolderTest, WhatIsNotTheUsersOwnFolderIsRefusedAndSaidOnce) {
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string reason;
    };
    const std::string elsewhere = dir_.str() + "elsewhere";
    fs::create_directory(elsewhere);
    const std::vector<Row> rows = {
        {"file", [](const std::string& at) { std::ofstream(at) << "x"; }, " is a link or a file"},
        {"link", [&](const std::string& at) { fs::create_directory_symlink(elsewhere, at); }, " is a link or a file"},
        {"shared",
         [](const std::string& at) {
             fs::create_directory(at);
             fs::permissions(at, fs::perms::all);
         },
         " may be written by other users"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder of its own per row, so that each reason is new to SayOnce.
        const testing_support::ScopedVariable state("XDG_STATE_HOME", dir_.str() + row.name);
        fs::create_directories(dir_.str() + row.name + "/korvex");
        const std::string folder = StateFolderPath(kReportFolder);
        row.make(folder);
        const std::string expected = "the Report folder " + folder + row.reason + ": nothing is written there";
        ::testing::internal::CaptureStderr();
        platform::FolderProblem problem;
        EXPECT_FALSE(OpenStateFolder(kReportFolder, Make::Yes, &problem));
        EXPECT_FALSE(OpenStateFolder(kReportFolder, Make::No));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), platform::ProgramName() + ": " + expected + "\n");
        EXPECT_EQ(problem.kind, platform::FolderProblem::Kind::Refused);
        EXPECT_EQ(problem.line, expected);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace KX_MT_Service
