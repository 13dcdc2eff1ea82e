/*
 * Tests OpenWorkFile and its folder checks, with XDG_STATE_HOME pointed at a temporary directory
 * so the user's state folder starts out missing. The cases cover making the whole folder chain
 * with private modes, refusing a work folder owned by another user, and reporting a folder that
 * cannot be made because a file is in the way.
 */
#include "diagtool/report/WorkFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "platform/files/ProgramFolder.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace scopewell {
namespace {

class WorkFilesTest : public ::testing::Test {
protected:
    // SqmTraceFolder ends in a separator; dropping the last character gives the bare folder path
    // used in messages and stat calls.
    std::string Folder() const {
        const std::string folder = KX_MT_Service::SqmTraceFolder();
        return folder.substr(0, folder.size() - 1);
    }

    testing_support::TempDir dir_;
    // A user whose state folder does not exist yet.
    testing_support::ScopedVariable state_{"XDG_STATE_HOME", dir_.str() + "state"};
    platform::RecordingNotifier notifier_;
};

TEST_F(WorkFilesTest, TheWorkFolderIsMadePrivateWithTheFoldersAboveIt) {
    std::string path;
    {
        // Scoped so the stream is closed and its line flushed before the file is read back.
        KX_MT_Service::TraceFile file = OpenWorkFile("Scopewell.log", "w+", notifier_, &path);
        ASSERT_TRUE(file);
        std::fputs("line\n", file.get());
    }
    EXPECT_EQ(path, dir_.str() + "state/korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/Scopewell.log");
    EXPECT_EQ(testing_support::ReadBytes(path), "line\n");
    // A file the open creates gets mode 0600.
    EXPECT_EQ(testing_support::PermissionBits(path), 0600u);
    // Every folder in the chain that the open made, from the state root down to the work folder,
    // must be 0700.
    for (const std::string& folder : {dir_.str() + "state", dir_.str() + "state/korvex", Folder()}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(notifier_.Notices().empty());
}

// Another user's folder in the place of the work folder is never written: the
// tool says so in its warning box each time it needs the folder, and once on
// standard error.
TEST_F(WorkFilesTest, AnotherUsersWorkFolderIsNeverUsedAndSaid) {
    // Handing a folder to another uid needs root, so the test is skipped without it.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a folder to another user";
    std::filesystem::create_directories(Folder());
    ::chmod(Folder().c_str(), 0777);
    ASSERT_EQ(::chown(Folder().c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenWorkFile("Scopewell.log", "w+", notifier_));
    // Two opens show two boxes but only one standard-error line, since that line is said once.
    EXPECT_FALSE(OpenWorkFile("KX1.vsd", "w+", notifier_));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The refused folder stays empty: neither open created its file.
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/Scopewell.log"));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/KX1.vsd"));
    const std::string refusal = "the work folder " + Folder() + " belongs to uid " +
                                std::to_string(testing_support::OtherUser()) + ": nothing is written there";
    EXPECT_EQ(said, platform::ProgramName() + ": " + refusal + "\n");
    const auto notices = notifier_.Notices();
    ASSERT_EQ(notices.size(), 2u);
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.kind, platform::NoticeKind::Warning);
        EXPECT_EQ(notice.title, "Warning");
        EXPECT_EQ(notice.text, refusal + "\n");
    }
}

// A work folder that cannot be made shows the box the tool has always shown
// for it, and the same words once on standard error.
TEST_F(WorkFilesTest, AFolderThatCannotBeMadeIsSaid) {
    // A regular file named "state" sits where the state root belongs, so making any folder under
    // it fails with ENOTDIR.
    dir_.WriteFile("state", "a file where the state folder belongs");
    ::testing::internal::CaptureStderr();
    std::string path;
    EXPECT_FALSE(OpenWorkFile("Scopewell.log", "w+", notifier_, &path));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The path is still reported although no file could be opened.
    EXPECT_EQ(path, Folder() + "/Scopewell.log");
    EXPECT_EQ(said, platform::ProgramName() + ": CreateDirectory failed:" + Folder() + ": Not a directory\n");
    const auto notices = notifier_.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().title, "Warning");
    // For an errno other than ENOENT, the box uses the " .\n Error message:" wording with the
    // strerror text.
    EXPECT_EQ(notices.front().text, "CreateDirectory failed:" + Folder() + " .\n Error message:Not a directory\n");
}

}  // namespace
}  // namespace scopewell
