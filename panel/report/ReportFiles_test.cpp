/*
 * Tests CollectReportFiles on one temporary folder: a fixed set of stamped and unstamped names
 * plus one directory, against a fixed local time. It checks which full paths are appended for each
 * extension, and how the window and the newest-file fallback move with the time given.
 */
#include "panel/report/ReportFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commonlib/log/LogTestSupport.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using test_support::Date;

class ReportFilesTest : public ::testing::Test {
protected:
    ReportFilesTest() {
        for (const char* name : {
                 "2026_12_13_00_59_59.log",       // 36 whole hours before now: taken
                 "2026_12_12_23_00_00.log",       // 37 hours: too old
                 "2026_12_20_08_00_00.log",       // in the future: taken
                 "notastamp.log",                 // no time stamp
                 "2026_12_14_10_00_00.log.old",   // another extension
                 "2026_11_30_23_00_00.exc.gz",    // only old ones: the newest of them
                 "2026_12_01_09_00_00.exc.gz",
                 "2026_12_01_17_00_00.exc.gz",
                 "2026_12_01_17_00_00_b.exc.gz",  // same stamp: the first wins
                 "2026_12_01_16_59_59.exc.gz",
             }) {
            dir_.WriteFile(name, "x");
        }
        // A directory named like a recording: is_regular_file rejects it, so .kxg yields nothing
        // in each test.
        std::filesystem::create_directory(dir_.path() / "2026_12_14_11_00_00.kxg");
    }

    std::string Folder() const { return dir_.path().string(); }

    testing_support::TempDir dir_;
    const std::tm now_ = Date(2026, 12, 14, 12, 30, 0);
};

TEST_F(ReportFilesTest, RecentFilesElseTheNewest) {
    // Starting non-empty shows that the function appends and leaves earlier entries alone.
    std::vector<std::string> list = {"kept"};
    for (const std::string& extension : kReportFileExtensions) {
        CollectReportFiles(Folder(), extension, list, now_);
    }
    // Paths come per extension in kReportFileExtensions order and by name within one; the .exc.gz
    // entry is the fallback, as every .exc.gz stamp lies outside the window.
    EXPECT_EQ(list, (std::vector<std::string>{"kept", Folder() + "/2026_12_13_00_59_59.log",
                                              Folder() + "/2026_12_20_08_00_00.log",
                                              Folder() + "/2026_12_01_17_00_00.exc.gz"}));
}

TEST_F(ReportFilesTest, TheEdgeMovesWithNow) {
    std::vector<std::string> list;
    // At 11:59:59 the 23:00 log of the 12th falls inside the window as well, and all three logs
    // come in name order.
    CollectReportFiles(Folder(), ".log", list, Date(2026, 12, 14, 11, 59, 59));
    EXPECT_EQ(list, (std::vector<std::string>{Folder() + "/2026_12_12_23_00_00.log", Folder() + "/2026_12_13_00_59_59.log",
                                              Folder() + "/2026_12_20_08_00_00.log"}));
    list.clear();
    CollectReportFiles(Folder(), ".log", list, Date(2026, 12, 21, 20, 0, 0));
    EXPECT_EQ(list, (std::vector<std::string>{Folder() + "/2026_12_20_08_00_00.log"}));
    list.clear();
    CollectReportFiles(Folder(), ".log", list, Date(2026, 12, 21, 21, 0, 0));  // 37 hours: the newest alone
    EXPECT_EQ(list, (std::vector<std::string>{Folder() + "/2026_12_20_08_00_00.log"}));
}

TEST_F(ReportFilesTest, NothingToTake) {
    std::vector<std::string> list;
    CollectReportFiles(Folder(), ".kxg", list, now_);
    // A folder that does not exist appends nothing rather than failing.
    CollectReportFiles(Folder() + "/missing", ".log", list, now_);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace KX_MT_Service
