/*
 * Tests BuildReportArchive on the fixture's own work and report folders: the entry order and trace
 * deletion, files left out, a state folder that cannot be made, a report folder that is not the
 * user's own, and a disk too full for the archive. Work writes a file into the work folder through
 * OpenWorkFile and returns its path. Each test writes and flushes the report log first, because
 * the log file is written on a separate thread and must hold its text before it is packed.
 */
#include "diagtool/report/ReportArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "commonlib/archive/ArchiveTestSupport.h"
#include "diagtool/report/WorkFiles.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/files/ProgramFolder.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariable.h"

namespace scopewell {
namespace {

class ReportArchiveTest : public testing_tool::ToolFixture {
protected:
    std::string Work(const std::string& name, const std::string& content) {
        std::string path;
        // OpenWorkFile hands back the open file and reports its path through the pointer; a
        // failure fails the test and the returned path stays empty.
        auto file = OpenWorkFile(name, "w", notifier, &path);
        EXPECT_TRUE(file) << name;
        if (file) std::fputs(content.c_str(), file.get());
        return path;
    }

    platform::RecordingNotifier notifier;
};

TEST_F(ReportArchiveTest, PacksSampleLogAndTracesThenDeletesTheTraces) {
    // The line is queued to the log's writer thread; Flush waits until it reaches the file before
    // packing.
    ReportLine("[DiagnoseEnd]\n\n");
    GetReportLog().Flush();
    ReportFiles files;
    files.reportFiles = {Work("KX1.vsd", "raw")};
    files.reportLogPath = logPath_;
    files.traces = {Work("KX1.sqm", "frame trace\n"), Work("common.sqm", "common trace\n")};
    const std::string archive = BuildReportArchive("KX1", files, notifier);
    EXPECT_EQ(archive, ReportFolder() + "KX1.vsr");
    // The archive is readable and writable by its owner only.
    EXPECT_EQ(testing_support::PermissionBits(archive), 0600u);
    EXPECT_TRUE(files.traces.empty());
    EXPECT_FALSE(std::filesystem::exists(WorkFolder() + "KX1.sqm"));
    EXPECT_FALSE(std::filesystem::exists(WorkFolder() + "common.sqm"));
    EXPECT_TRUE(std::filesystem::exists(WorkFolder() + "KX1.vsd"));

    std::ifstream in(archive, std::ios::binary);
    // The head is masked, so the first four bytes are not the zip signature "PK\x03\x04";
    // ReadMaskedArchive undoes the mask below.
    char head[4] = {};
    in.read(head, 4);
    EXPECT_NE(std::string(head, 4), std::string("PK\x03\x04", 4));
    std::vector<std::string> order;
    const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive, std::nullopt, &order);
    ASSERT_TRUE(entries.has_value());
    // Report files come first, then the log, then the traces in list order.
    EXPECT_EQ(order, (std::vector<std::string>{"KX1.vsd", "Scopewell.log", "KX1.sqm", "common.sqm"}));
    EXPECT_EQ(entries->at("KX1.vsd"), "raw");
    EXPECT_EQ(entries->at("Scopewell.log"), "[DiagnoseEnd]\n\n");
    EXPECT_EQ(entries->at("common.sqm"), "common trace\n");
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(ReportArchiveTest, MissingFilesAreLeftOutAndUnpackedTracesKept) {
    ReportLine("log\n");
    GetReportLog().Flush();
    ReportFiles files;
    files.reportLogPath = logPath_;
    const std::string unreadable = Work("KX2.sqm", "kept\n");
    // Removing all permissions hides the file only from non-root users, so the expectations below
    // branch on whether it can still be read.
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool rootReads = static_cast<bool>(std::ifstream(unreadable));
    // common.sqm was never written, so it cannot be read and is simply left out.
    files.traces = {unreadable, WorkFolder() + "common.sqm"};
    // A serial from the device becomes a safe file name.
    const std::string archive = BuildReportArchive("../KX 2", files, notifier);
    // Each of '.', '.', '/' and the space in "../KX 2" becomes '_', giving "___KX_2".
    EXPECT_EQ(archive, ReportFolder() + "___KX_2.vsr");
    std::vector<std::string> order;
    const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive, std::nullopt, &order);
    ASSERT_TRUE(entries.has_value());
    // A readable trace is packed and deleted; an unreadable one is left out of the archive and
    // stays on disk.
    if (rootReads) {
        EXPECT_EQ(order, (std::vector<std::string>{"Scopewell.log", "KX2.sqm"}));
        EXPECT_FALSE(std::filesystem::exists(unreadable));
    } else {
        EXPECT_EQ(order, (std::vector<std::string>{"Scopewell.log"}));
        EXPECT_TRUE(std::filesystem::exists(unreadable));
    }
    // The trace list is emptied whether or not each trace was packed.
    EXPECT_TRUE(files.traces.empty());
}

TEST_F(ReportArchiveTest, AFolderThatCannotBeMadeIsAWarning) {
    // The state folder lies under a file, so nothing can be made there.
    const std::string file = program_.str() + "file";
    std::ofstream(file) << "x";
    // With the state folder set to a regular file, making the folder fails with "Not a directory",
    // which the warning quotes.
    const testing_support::ScopedVariable state("XDG_STATE_HOME", file);
    ReportFiles files;
    files.reportLogPath = logPath_;
    EXPECT_EQ(BuildReportArchive("KX3", files, notifier), "");
    const auto notices = notifier.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Warning");
    EXPECT_EQ(notices[0].text,
              "CreateDirectory failed:" + file + "/korvex/Report .\n Error message:Not a directory\n");
}

// A "Report" folder that is not the user's own gets no archive, the traces
// stay, and the reason is the warning.
TEST_F(ReportArchiveTest, AReportFolderNotTheUsersOwnGetsNothing) {
    // Each row makes the "Report" folder in a different refused form and names the reason the
    // warning must give.
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const std::string elsewhere = program_.str() + "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::vector<Row> rows = {
        {"file", [](const std::string& at) { std::ofstream(at) << "x"; }, " is a link or a file"},
        {"link", [&](const std::string& at) { std::filesystem::create_directory_symlink(elsewhere, at); },
         " is a link or a file"},
        {"shared",
         [](const std::string& at) {
             std::filesystem::create_directory(at);
             // perms::all grants write to group and others, which makes the folder refused.
             std::filesystem::permissions(at, std::filesystem::perms::all);
         },
         " may be written by other users"},
    };
    // The folder is removed before and after each row, so rows do not see each other's folder.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = KX_MT_Service::StateFolderPath(KX_MT_Service::kReportFolder);
        std::filesystem::remove_all(folder);
        row.make(folder);
        platform::RecordingNotifier warnings;
        ReportFiles files;
        files.reportLogPath = logPath_;
        const std::string trace = Work("KX4.sqm", "kept\n");
        files.traces = {trace};
        EXPECT_EQ(BuildReportArchive("KX4", files, warnings), "");
        EXPECT_TRUE(std::filesystem::exists(trace));
        // elsewhere stays empty, showing that nothing was written through the link.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        const auto notices = warnings.Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].title, "Warning");
        EXPECT_EQ(notices[0].text, "the Report folder " + folder + row.reason + ": nothing is written there\n");
        std::filesystem::remove_all(folder);
    }
}

// A report that cannot be written (a full disk under the Report folder) is
// said, the traces stay for the next try, and the archive an earlier
// inspection left under the same name is never handed on as this one.
TEST_F(ReportArchiveTest, AReportThatCannotBeWrittenIsSaidAndNoOlderArchiveIsHandedOn) {
    const std::string folder = KX_MT_Service::StateFolderPath(KX_MT_Service::kReportFolder);
    // Mounts a small full disk under the Report folder with an archive already there; the test is
    // skipped where no such disk can be mounted.
    const auto disk = FullReportFolderWithAnOlderArchive("KX5");
    if (!disk->Mounted()) GTEST_SKIP() << "cannot mount a small disk here";
    ReportLine("[DiagnoseEnd]\n\n");
    GetReportLog().Flush();
    ReportFiles files;
    files.reportFiles = {Work("KX5.vsd", std::string(64 * 1024, 's'))};
    files.reportLogPath = logPath_;
    const std::string trace = Work("KX5.sqm", "frame trace\n");
    files.traces = {trace};

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(BuildReportArchive("KX5", files, notifier), "");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line = "the report could not be saved to " + folder + "/KX5.vsr: No space left on device";
    const auto notices = notifier.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Warning");
    EXPECT_EQ(notices[0].text, line + "\n");
    EXPECT_EQ(said, platform::ProgramName() + ": " + line + "\n");
    EXPECT_TRUE(std::filesystem::exists(trace)) << "kept for the next report";
    // The older archive keeps its bytes, and the folder holds no other new file.
    EXPECT_EQ(testing_support::ReadBytes(folder + "/KX5.vsr"), kOlderArchive);
    EXPECT_EQ(testing_support::FolderNames(folder), (std::vector<std::string>{".filler", "KX5.vsr"}));
}

}  // namespace
}  // namespace scopewell
