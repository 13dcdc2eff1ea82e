#include "commonlib/log/StateFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commonlib/device/record/RawRecord.h"
#include "commonlib/log/ErrorLog.h"
#include "platform/files/ProgramFolder.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/FileTree.h"
#include "testing/NameSwapper.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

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

// The log folder swapped for a link to another folder again and again while
// the service starts and stops its log and its touch records: nothing is ever
// written through the link, neither into that folder nor into a file behind a
// link planted there, and a refusal is said once.
class LogFolderSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(outside_.path() / "secret");
        victim_.WriteFile("secret", "the victim's own");
        ::chmod((victim_.str() + "secret").c_str(), 0600);
        // What a write through the link would reach: the names the service opens, planted as links.
        for (const char* name : {"service.log", "records.data.gz"}) {
            fs::create_symlink(victim_.path() / "secret", outside_.path() / name);
        }
        ::chmod(outside_.str().c_str(), 0777);
    }

    // Starts and stops the log and a record again and again while `swapper`
    // swaps: 300 times, and on until it swapped a thousand times meanwhile (a
    // loaded machine may start it late), within a few seconds. How often the
    // log opened, and the swaps made meanwhile.
    std::pair<int, long> RunCycles(const testing_support::NameSwapper& swapper) {
        ErrorLogImpl log;
        log.SetNotifier(notices_);
        const long first = swapper.Swaps();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int opened = 0;
        for (int i = 0; i < 300 || (swapper.Swaps() - first < 1000 && std::chrono::steady_clock::now() < deadline);
             ++i) {
            log.StartLog("service.log");
            opened += log.IsOn() ? 1 : 0;
            log.Log("cycle %d\n", i);
            if (const auto folder = OpenStateFolder(kLogFolder, Make::Yes)) {
                RawRecord record;
                record.Start(*folder, "records.data.gz", 1, 1, 1, {});
            }
            log.StopLog();
        }
        return {opened, swapper.Swaps() - first};
    }

    void ExpectNothingWrittenOutside(const std::map<std::string, std::string>& before) {
        EXPECT_EQ(testing_support::FolderTree(outside_.path()), before);
        EXPECT_EQ(victim_.ReadFile("secret"), "the victim's own");
        for (const auto& notice : notices_->Notices()) ADD_FAILURE() << "stray notice: " << notice.text;
    }

    testing_support::TempDir dir_;
    testing_support::TempDir outside_;
    testing_support::TempDir victim_;
    std::shared_ptr<platform::RecordingNotifier> notices_ = std::make_shared<platform::RecordingNotifier>();
};

// The user's own folders, swapped under the service by a process of the same
// user: every open goes through the checked folder, so a swap either lands in
// the real folder, whatever its name is now, or is refused as a link.
TEST_F(LogFolderSwapTest, ASwapOfTheUsersLogFolderForALinkSendsNothingElsewhere) {
    const std::string korvex = dir_.str() + "state/korvex";
    const testing_support::ScopedVariable state("XDG_STATE_HOME", dir_.str() + "state");
    ASSERT_TRUE(OpenStateFolder(kLogFolder, Make::Yes));
    fs::create_directory_symlink(outside_.path(), korvex + "/decoy");
    const auto before = testing_support::FolderTree(outside_.path());
    ::testing::internal::CaptureStderr();
    int opened = 0;
    long swaps = 0;
    {
        testing_support::NameSwapper swapper(korvex, "log", "decoy", ::geteuid());
        ASSERT_TRUE(swapper.Started());
        std::tie(opened, swaps) = RunCycles(swapper);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(swaps, 0) << "the swaps ran while the service logged";
    EXPECT_GT(opened, 0) << "the log opened in the real folder between swaps";
    ExpectNothingWrittenOutside(before);
    // Whatever its name is now, the real folder holds what was written.
    const std::string real = fs::is_symlink(korvex + "/log") ? korvex + "/decoy" : korvex + "/log";
    EXPECT_EQ(testing_support::FolderNames(real), (std::vector<std::string>{"records.data.gz", "service.log"}));
    const std::string refusal = platform::ProgramName() + ": the log folder " + korvex +
                                "/log is a link or a file: nothing is written there\n";
    EXPECT_TRUE(said.empty() || said == refusal) << said;
}

// On a shared sticky base another user made the system's folder first and
// swaps in it: the shared base is refused each time, said once, and nothing
// is written anywhere.
TEST_F(LogFolderSwapTest, AnotherUsersFolderOnASharedBaseIsRefusedWhateverItSwaps) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    const std::string shared = dir_.str() + "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const std::string korvex = shared + "/korvex";
    fs::create_directories(korvex + "/log");
    fs::create_directory_symlink(outside_.path(), korvex + "/decoy");
    for (const std::string& folder : {korvex, korvex + "/log"}) {
        ::chmod(folder.c_str(), 0777);
        ASSERT_EQ(::lchown(folder.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    }
    ASSERT_EQ(::lchown((korvex + "/decoy").c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    const testing_support::ScopedVariable state("XDG_STATE_HOME", shared);
    const auto before = testing_support::FolderTree(outside_.path());
    ::testing::internal::CaptureStderr();
    int opened = 0;
    long swaps = 0;
    {
        testing_support::NameSwapper swapper(korvex, "log", "decoy", testing_support::OtherUser());
        ASSERT_TRUE(swapper.Started());
        std::tie(opened, swaps) = RunCycles(swapper);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_GT(swaps, 0) << "the swaps ran while the service logged";
    EXPECT_EQ(opened, 0);
    ExpectNothingWrittenOutside(before);
    const std::string real = fs::is_symlink(korvex + "/log") ? korvex + "/decoy" : korvex + "/log";
    EXPECT_EQ(testing_support::FolderNames(real), std::vector<std::string>{});
    EXPECT_EQ(said, platform::ProgramName() + ": the base folder " + shared +
                        " may be written by other users: nothing is written there\n");
}

}  // namespace
}  // namespace KX_MT_Service
