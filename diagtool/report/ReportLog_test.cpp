/*
 * Tests the report log through its free functions and the one shared instance. Each test opens a
 * file in a fresh temporary folder, pushes lines, then flushes or closes before reading the file
 * back, because a separate writer thread does the writing. TearDown deletes the shared log, so the
 * next test starts with no file open and nothing kept.
 */
#include "diagtool/report/ReportLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "platform/files/ProgramFolder.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/TempDir.h"

namespace scopewell {
namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReportLogTest : public ::testing::Test {
protected:
    // Deleting the shared log also drops any kept lines, so neither an open file nor kept text
    // carries over into the next test.
    void TearDown() override { DeleteReportLog(); }
    std::string Path(const char* name) const { return (dir_.path() / name).string(); }
    testing_support::TempDir dir_;
};

TEST_F(ReportLogTest, LinesAndHintsAreWrittenUnchangedAfterTheOpen) {
    // No file is open yet, so this line is dropped and the expected text does not start with it.
    ReportLine("dropped before the open\n");
    ASSERT_TRUE(GetReportLog().Open(platform::FileStream(std::fopen(Path("Scopewell.log").c_str(), "w+"))));
    ReportLine("[CurrentDevice: SN:[%s]\n", "KX1");
    // Texts are written, never formatted again: a per-cent sign stays.
    ReportLine("%s", "100%s done %d\n");
    // The hint text already ends in a newline, so the closing "]" of the wrapper lands on a line
    // of its own.
    ReportHint("Open file: %s failed:%s\n", "/x.vsd", "No such file");
    // Without this wait the file could be read before the writer thread has put the lines on disk.
    GetReportLog().Flush();
    EXPECT_EQ(ReadAll(Path("Scopewell.log")),
              "[CurrentDevice: SN:[KX1]\n100%s done %d\n\t[AdviceHint:\nOpen file: /x.vsd failed:No such file\n]\n");
}

// A failed save before the log opens (the tool's start stops the service and
// saves that first) is kept until the log has its header; each later one is
// written too, although standard error and the user at the window hear the
// text only once.
TEST_F(ReportLogTest, FailedSavesBeforeTheOpenAreKeptForTheLogAndEachLaterOneIsWrittenToo) {
    // Two distinct failure texts: `said` comes three times, `other` once, to show that the log
    // gets every one while standard error and the boxes hear each text only once.
    const std::string said = "the settings could not be saved to " + Path("registry.xml") + ": No space left on device";
    const std::string other = "the settings could not be saved to " + Path("registry.xml") + ": Permission denied";
    platform::RecordingNotifier boxes;
    ::testing::internal::CaptureStderr();
    // Before any open: this goes to standard error and to a warning box, and is kept for the log.
    ShowSaveFailure(said, boxes);
    // A plain line at this point is dropped, unlike the kept failure.
    ReportLine("dropped before the open\n");
    // With no file open there is nothing to write to, so the kept line must survive this call for
    // the later WriteKept.
    GetReportLog().WriteKept();
    ASSERT_TRUE(GetReportLog().Open(platform::FileStream(std::fopen(Path("Scopewell.log").c_str(), "w+"))));
    ReportLine("[ReportDateTime]\n");
    // The file is open now, but the earlier kept line is not written yet, so this one is kept too
    // and stays behind it in order.
    ShowSaveFailure(other, boxes);
    // Writes both kept lines after the header line, in the order they came: `said`, then `other`.
    GetReportLog().WriteKept();
    // The repeats are written to the log each time but add nothing to standard error or the boxes.
    ShowSaveFailure(said, boxes);
    ShowSaveFailure(said, boxes);
    GetReportLog().Flush();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadAll(Path("Scopewell.log")),
              "[ReportDateTime]\n" + said + "\n" + other + "\n" + said + "\n" + said + "\n");
    // Standard error heard each distinct text once, prefixed with the program's name.
    EXPECT_EQ(stderrText, platform::ProgramName() + ": " + said + "\n" + platform::ProgramName() + ": " + other + "\n");
    std::vector<std::string> shown;
    for (const auto& notice : boxes.Notices()) {
        EXPECT_EQ(notice.kind, platform::NoticeKind::Warning);
        EXPECT_EQ(notice.title, "Warning");
        shown.push_back(notice.text);
    }
    // Box texts carry a trailing newline added to the failure text.
    EXPECT_EQ(shown, (std::vector<std::string>{said + "\n", other + "\n"}));
}

TEST_F(ReportLogTest, OverlongTextsAreCut) {
    ASSERT_TRUE(GetReportLog().Open(platform::FileStream(std::fopen(Path("Scopewell.log").c_str(), "w+"))));
    // 5000 characters exceed both the 4096-byte line buffer and the 1024-byte hint buffer.
    const std::string long5000(5000, 'a');
    ReportLine("%s", long5000.c_str());
    ReportHint("%s", long5000.c_str());
    // Close writes every queued line before closing the file, so no Flush is needed here.
    GetReportLog().Close();
    const std::string text = ReadAll(Path("Scopewell.log"));
    // A 4096-byte buffer holds 4095 characters plus the terminator, so the line is cut to 4095
    // 'a's.
    EXPECT_EQ(text.substr(0, 4095), std::string(4095, 'a'));
    // The hint is cut to 1023 characters and then wrapped; the cut text has no newline, so "]"
    // follows the last 'a' directly.
    EXPECT_EQ(text.substr(4095), "\t[AdviceHint:\n" + std::string(1023, 'a') + "]\n");
}

TEST_F(ReportLogTest, LinesOfManyThreadsKeepTheirOrderAndAllArrive) {
    ASSERT_TRUE(GetReportLog().Open(platform::FileStream(std::fopen(Path("Scopewell.log").c_str(), "w+"))));
    std::vector<std::thread> writers;
    // Four threads each push 200 lines, 800 in all.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) ReportLine("%d %03d\n", t, i);
        });
    }
    for (std::thread& writer : writers) writer.join();
    ASSERT_TRUE(GetReportLog().Flush());
    const std::string text = ReadAll(Path("Scopewell.log"));
    // Counting newlines proves no line was lost or merged.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 800);
    for (int t = 0; t < 4; ++t) {
        std::size_t last = 0;
        for (int i = 0; i < 200; ++i) {
            char line[16];
            // Each line is exactly six characters, e.g. "2 007\n", so any six-character match
            // ending in a newline is a whole line and find cannot hit part of another line.
            std::snprintf(line, sizeof(line), "%d %03d\n", t, i);
            const std::size_t at = text.find(line);
            ASSERT_NE(at, std::string::npos) << line;
            // Within one thread the lines come in push order; lines of different threads may
            // interleave.
            EXPECT_GE(at, last) << line;
            last = at;
        }
    }
}

TEST_F(ReportLogTest, ReopeningStartsANewFile) {
    ASSERT_TRUE(GetReportLog().Open(platform::FileStream(std::fopen(Path("a.log").c_str(), "w+"))));
    ReportLine("first\n");
    // Opening b.log closes a.log first; the test expects the line pushed before this call to be in
    // a.log.
    ASSERT_TRUE(GetReportLog().Open(platform::FileStream(std::fopen(Path("b.log").c_str(), "w+"))));
    ReportLine("second\n");
    GetReportLog().Close();
    EXPECT_EQ(ReadAll(Path("a.log")), "first\n");
    EXPECT_EQ(ReadAll(Path("b.log")), "second\n");
    ReportLine("after the close\n");
    // After the close the line is dropped, so b.log is unchanged.
    EXPECT_EQ(ReadAll(Path("b.log")), "second\n");
    // fopen fails in a folder that does not exist, so Open gets no file and returns false.
    EXPECT_FALSE(GetReportLog().Open(platform::FileStream(std::fopen(Path("missing/folder.log").c_str(), "w+"))));
}

}  // namespace
}  // namespace scopewell
