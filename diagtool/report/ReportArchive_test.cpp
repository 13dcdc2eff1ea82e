#include "diagtool/report/ReportArchive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commonlib/archive/ArchiveTestSupport.h"
#include "diagtool/report/WorkFiles.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/notifier/RecordingNotifier.h"

namespace scopewell {
namespace {

class ReportArchiveTest : public testing_tool::ToolFixture {
protected:
    std::string Work(const std::string& name, const std::string& content) {
        std::string path;
        auto file = OpenWorkFile(name, "w", notifier, &path);
        EXPECT_TRUE(file) << name;
        if (file) std::fputs(content.c_str(), file.get());
        return path;
    }

    platform::RecordingNotifier notifier;
};

TEST_F(ReportArchiveTest, PacksSampleLogAndTracesThenDeletesTheTraces) {
    ReportLine("[DiagnoseEnd]\n\n");
    GetReportLog().Flush();
    ReportFiles files;
    files.reportFiles = {Work("KX1.vsd", "raw")};
    files.reportLogPath = logPath_;
    files.traces = {Work("KX1.sqm", "frame trace\n"), Work("common.sqm", "common trace\n")};
    const std::string archive = BuildReportArchive("KX1", files, notifier);
    EXPECT_EQ(archive, program_.str() + "Report/KX1.vsr");
    EXPECT_TRUE(files.traces.empty());
    EXPECT_FALSE(std::filesystem::exists(WorkFolder() + "KX1.sqm"));
    EXPECT_FALSE(std::filesystem::exists(WorkFolder() + "common.sqm"));
    EXPECT_TRUE(std::filesystem::exists(WorkFolder() + "KX1.vsd"));

    std::ifstream in(archive, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    EXPECT_NE(std::string(head, 4), std::string("PK\x03\x04", 4));
    std::vector<std::string> order;
    const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive, std::nullopt, &order);
    ASSERT_TRUE(entries.has_value());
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
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool rootReads = static_cast<bool>(std::ifstream(unreadable));
    files.traces = {unreadable, WorkFolder() + "common.sqm"};
    // A serial from the device becomes a safe file name.
    const std::string archive = BuildReportArchive("../KX 2", files, notifier);
    EXPECT_EQ(archive, program_.str() + "Report/___KX_2.vsr");
    std::vector<std::string> order;
    const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive, std::nullopt, &order);
    ASSERT_TRUE(entries.has_value());
    if (rootReads) {
        EXPECT_EQ(order, (std::vector<std::string>{"Scopewell.log", "KX2.sqm"}));
        EXPECT_FALSE(std::filesystem::exists(unreadable));
    } else {
        EXPECT_EQ(order, (std::vector<std::string>{"Scopewell.log"}));
        EXPECT_TRUE(std::filesystem::exists(unreadable));
    }
    EXPECT_TRUE(files.traces.empty());
}

TEST_F(ReportArchiveTest, AFolderThatCannotBeMadeIsAWarning) {
    platform::OverrideProgramFolder(program_.str() + "missing/");
    ReportFiles files;
    files.reportLogPath = logPath_;
    BuildReportArchive("KX3", files, notifier);
    const auto notices = notifier.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Warning");
    EXPECT_EQ(notices[0].text, "CreateDirectory failed:" + program_.str() + "missing/Report, path not found\n");
}

}  // namespace
}  // namespace scopewell
