/*
 * Tests drive ErrorLogImpl through a temporary base folder, a fake clock fixed at a UTC instant
 * and a recording notifier, then read the written file back and compare its exact bytes. Every
 * entry starts with a bracketed per-thread number. TaskThread keeps one OS thread alive across
 * tasks, so a test can see a thread keep its number across a restart. Most tests follow the same
 * order: StartLog, some lines, then StopLog, which appends the stop line. OldLogSweepTest seeds
 * the log folder before StartLog so that the sweep of stamped files three days old has something
 * to act on.
 */
#include "commonlib/log/ErrorLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "commonlib/log/LogTestSupport.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/FileTree.h"
#include "testing/FolderAt.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using test_support::ScopedTimeZone;
using test_support::UtcTime;

// The stop line's stamp is the clock's wall time in the scoped UTC zone, so it matches only while
// a test leaves the fake clock at the fixture's start instant.
const std::string kStopLine25 = "************ StopLog at Wed Sep 25 17:06:22 2013\n";
// Named after the run's start, as the service names it, so that a restart's
// sweep of the existing folder finds nothing to report.
const std::string kRunName = "2013_09_25_17_06_22.log";

// A thread that stays alive between tasks, so that it keeps its log number.
class TaskThread {
public:
    // The worker starts in the initializer and uses lock_, changed_, task_ and quit_; these are
    // declared before thread_, so they are built before it runs.
    TaskThread() : thread_([this] { Loop(); }) {}
    ~TaskThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // quit_ is set under the lock before the notify, so Loop cannot check the predicate
            // and then miss the wake-up. A pending task still runs first, because Loop returns
            // only when task_ is empty.
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Blocks until the worker has cleared task_. Loop runs the task while holding lock_, so the
    // task has finished and its writes are visible when Run returns.
    void Run(std::function<void()> task) {
        std::unique_lock<std::mutex> guard(lock_);
        task_ = std::move(task);
        changed_.notify_all();
        changed_.wait(guard, [this] { return !task_; });
    }

private:
    // The wait predicate covers wake-ups that arrive before the worker reaches wait. After each
    // task the worker notifies, which releases the Run that is waiting on task_ becoming empty.
    void Loop() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [this] { return quit_ || task_; });
            if (!task_) {
                return;
            }
            task_();
            task_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool quit_ = false;
    std::thread thread_;
};

class ErrorLogTest : public ::testing::Test {
protected:
    // Every test starts at this instant, so file names and stop lines agree with kRunName and
    // kStopLine25 unless a test moves the clock.
    ErrorLogTest() : clock_(UtcTime(2013, 9, 25, 17, 6, 22)) {
        log_.SetBaseFolder(dir_.str());
        log_.SetClock(&clock_);
        log_.SetNotifier(notifier_);
    }

    std::string LogFolder() const { return dir_.str() + "log"; }
    std::string ReadLog(const std::string& name) const { return dir_.ReadFile("log/" + name); }

    // Members are built in declaration order, so the time zone scope exists before the log and the
    // clock, and it outlives both.
    ScopedTimeZone utc_;
    testing_support::TempDir dir_;
    platform::FakeClock clock_;
    std::shared_ptr<platform::RecordingNotifier> notifier_ = std::make_shared<platform::RecordingNotifier>();
    ErrorLogImpl log_;
};

TEST_F(ErrorLogTest, LinesCarryPerThreadNumbersAndStopLineComesLast) {
    TaskThread first;
    TaskThread kept;
    log_.StartLog(kRunName);
    ASSERT_TRUE(log_.IsOn());
    log_.Log("main %d\n", 1);
    first.Run([&] {
        log_.Log("a\n");
        log_.Log("a\n");
    });
    std::thread([&] { log_.Log("b\n"); }).join();
    kept.Run([&] { log_.Log("p\n"); });
    log_.StopLog();
    EXPECT_FALSE(log_.IsOn());

    // Numbers follow each thread's first line: main 1, first 2, the short-lived thread 3, kept 4.
    // The stop line carries the number of the thread that called StopLog.
    const std::string firstRun = "[1]:main 1\n[2]:a\n[2]:a\n[3]:b\n[4]:p\n[1]:" + kStopLine25;
    EXPECT_EQ(ReadLog(kRunName), firstRun);

    // A restart from another thread gives that thread a fresh number; the
    // counter starts again, and threads keep the numbers they hold.
    first.Run([&] { log_.StartLog(kRunName); });
    first.Run([&] { log_.Log("a2\n"); });
    log_.Log("main2\n");
    std::thread([&] { log_.Log("c\n"); }).join();
    kept.Run([&] { log_.Log("p2\n"); });
    log_.StopLog();

    // Main still holds 1 from the first run, and the new thread gets 2 from the restarted counter,
    // so after a restart two threads can write the same number.
    EXPECT_EQ(ReadLog(kRunName), firstRun + "[1]:a2\n[1]:main2\n[2]:c\n[4]:p2\n[1]:" + kStopLine25);
}

// The log is the user's alone: its folder is 0700 and its file 0600, and the
// user's own log folder is made so from the state folder down.
TEST_F(ErrorLogTest, TheLogAndItsFoldersAreTheUsersAlone) {
    log_.StartLog(kRunName);
    log_.StopLog();
    EXPECT_EQ(testing_support::PermissionBits(LogFolder()), 0700u);
    EXPECT_EQ(testing_support::PermissionBits(LogFolder() + "/" + kRunName), 0600u);

    const std::string state = dir_.str() + "state";
    // With an empty base folder the log goes under XDG_STATE_HOME. The variable is set only for
    // the scope of this test.
    const testing_support::ScopedVariable variable("XDG_STATE_HOME", state);
    log_.SetBaseFolder("");
    log_.StartLog(kRunName);
    EXPECT_TRUE(log_.IsOn());
    log_.StopLog();
    for (const std::string& folder : {state, state + "/korvex", state + "/korvex/log"}) {
        EXPECT_EQ(testing_support::PermissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(state + "/korvex/log/" + kRunName), 0600u);
    // No notice shows that every folder in the chain was made without a failure.
    EXPECT_TRUE(notifier_->Notices().empty());
}

TEST_F(ErrorLogTest, LongMessagesAreCutTo4095BytesWithThePrefix) {
    const std::string big(5000, 'x');
    const std::u16string wideBig(5000, u'y');
    log_.StartLog("cut.log");
    log_.Log("%s", big.c_str());
    log_.LogWide(u"%s", wideBig.c_str());
    log_.LogError("%s", big.c_str());
    log_.StopLog();

    // Each entry is cut to 4095 bytes: the 4-byte "[1]:" leaves 4091 of the message. An error
    // entry wraps a whole cut entry after "[1]:[ERROR]:", so only its inner part keeps the bound.
    // None of the messages ends in a line end, so the entries run together.
    const std::string expected = "[1]:" + std::string(4091, 'x') + "[1]:" + std::string(4091, 'y') +
                                 "[1]:[ERROR]:[1]:" + std::string(4091, 'x') + "[1]:" + kStopLine25;
    EXPECT_EQ(ReadLog("cut.log"), expected);
}

TEST_F(ErrorLogTest, NothingIsWrittenWhileOffAndErrnoIsKept) {
    // errno gets a different value before each phase, which shows that logging while off, while on
    // and after the stop each leaves errno as it was.
    errno = EBADF;
    log_.Log("before %d\n", 1);
    log_.LogWide(u"before\n");
    log_.LogError("before\n");
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(log_.IsOn());
    // While off, not even the log folder is created.
    EXPECT_FALSE(std::filesystem::exists(LogFolder()));

    log_.StartLog("off.log");
    errno = EACCES;
    log_.Log("during\n");
    log_.LogWide(u"during\n");
    log_.LogError("during\n");
    EXPECT_EQ(errno, EACCES);
    log_.StopLog();

    const std::string written = ReadLog("off.log");
    EXPECT_EQ(written, "[1]:during\n[1]:during\n[1]:[ERROR]:[1]:during\n[1]:" + kStopLine25);
    errno = ENOENT;
    log_.Log("after\n");
    log_.LogError("after\n");
    // A second StopLog on a stopped log writes no second stop line.
    log_.StopLog();
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ReadLog("off.log"), written);
}

TEST_F(ErrorLogTest, TextWithoutLineEndRunsIntoTheNextEntry) {
    log_.StartLog(kRunName);
    log_.Log("abc");
    log_.Log("def\n");
    log_.StopLog();
    EXPECT_EQ(ReadLog(kRunName), "[1]:abc[1]:def\n[1]:" + kStopLine25);
}

TEST_F(ErrorLogTest, SecondStartAppendsToTheSameFile) {
    log_.StartLog(kRunName);
    log_.Log("one\n");
    // A start while the log is already on first writes the earlier run's stop line, and the file
    // is appended to, not truncated.
    log_.StartLog(kRunName);
    log_.Log("two\n");
    log_.StopLog();
    EXPECT_EQ(ReadLog(kRunName), "[1]:one\n[1]:" + kStopLine25 + "[1]:two\n[1]:" + kStopLine25);
}

TEST_F(ErrorLogTest, AFileStopsAtItsLimitSayingSoOnceAndTheNextDayStartsAFreshOne) {
    const std::string line(35, 'd');  // 40 bytes a line with "[1]:" and the line end
    log_.SetFileLimit(200);
    log_.StartLog(kRunName);
    // Five 40-byte lines fill the 200-byte limit exactly. The next line is refused and one note is
    // written in its place, past the limit.
    for (int i = 0; i < 5; ++i) log_.Log("%s\n", line.c_str());
    log_.Log("one too many\n");
    log_.LogError("later that day\n");
    clock_.SetWallTime(UtcTime(2013, 9, 25, 23, 59, 59));
    log_.Log("still that day\n");
    // Once the wall clock crosses midnight, the next line opens a file named by the new time
    // stamp, and that file's stop line uses the same time.
    clock_.SetWallTime(UtcTime(2013, 9, 26, 0, 0, 5));
    log_.Log("next day\n");
    log_.Log("and more\n");
    log_.StopLog();

    std::string expected;
    for (int i = 0; i < 5; ++i) expected += "[1]:" + line + "\n";
    const std::string first = ReadLog(kRunName);
    const std::string note =
        "[2]:[ERROR]:[2]: log file reached its limit of 200 bytes; nothing more is written to it, "
        "the next day starts a new file\n";
    // Nothing after the note reaches the first file: not "one too many", not the later error, not
    // the line still on the same day, and not its stop line.
    EXPECT_EQ(first, expected + note) << "the lines after the limit, the stop line too, go elsewhere or nowhere";
    const std::string nextName = "2013_09_26_00_00_05.log";
    EXPECT_EQ(ReadLog(nextName), "[1]:next day\n[1]:and more\n[1]:************ StopLog at Thu Sep 26 00:00:05 2013\n");
}

TEST_F(ErrorLogTest, LinesBeyondWhatMayWaitAreDroppedAndCountedInTheFile) {
    // A file nobody reads holds the writer up once the pipe is full.
    std::filesystem::create_directories(LogFolder());
    const std::string path = LogFolder() + "/queue.log";
    // A FIFO stands in the file's place, so the writer blocks as soon as the pipe is full and
    // nobody reads, and the queue fills behind it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    log_.StartLog("queue.log");
    const std::string line(3995, 'q');  // 4000 bytes a line
    // Twice the queue bound in 4000-byte lines, so a large share of them has to be dropped.
    constexpr int kLines = 2 * ErrorLogImpl::kQueueLimit / 4000;
    for (int i = 0; i < kLines; ++i) log_.Log("%s\n", line.c_str());
    std::string written;
    std::thread reader([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            written.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
    });
    // The reader sees end of file only after the log closes its end, so joining the reader waits
    // for StopLog's close.
    log_.StopLog();
    reader.join();
    // The count of 'q' bytes divided by 3995 gives the number of whole lines that were kept.
    const int kept = static_cast<int>(std::count(written.begin(), written.end(), 'q') / 3995);
    // A writer that takes the queue while lines are still being dropped says
    // those in one note and the later ones in another: every note counts.
    const std::regex note(R"(\[ERROR\]:\[\d+\]: log writer fell behind, (\d+) lines dropped\n)");
    int notes = 0;
    int dropped = 0;
    for (std::sregex_iterator found(written.begin(), written.end(), note), end; found != end; ++found, ++notes) {
        dropped += std::stoi((*found)[1]);
    }
    ASSERT_GT(notes, 0) << written.size();
    EXPECT_EQ(kept + dropped, kLines) << notes << " notes";
    // Kept lines may go past the queue bound by what the pipe buffer took in; twice 65536 bytes is
    // the slack allowed.
    EXPECT_LE(kept * 4000, static_cast<int>(ErrorLogImpl::kQueueLimit) + 2 * 65536)
        << "no more than the bound waited, besides what the pipe took";
    EXPECT_GT(kept, 0);
}

TEST_F(ErrorLogTest, WideFormatConvertsToUtf8) {
    log_.StartLog("wide.log");
    // Here %s takes a char16_t string and %S a narrow one. %5.1f of 2.25, which is exact in
    // binary, rounds to even and is padded to "  2.2".
    log_.LogWide(u"%s|%S|%d|%5.1f\n", u"gr\u00FC\u00DF \u20AC", "narrow \xC3\xA9", -42, 2.25);
    log_.StopLog();
    EXPECT_EQ(ReadLog("wide.log"),
              "[1]:gr\xC3\xBC\xC3\x9F \xE2\x82\xAC|narrow \xC3\xA9|-42|  2.2\n[1]:" + kStopLine25);
}

TEST_F(ErrorLogTest, ErrorAndMessageStayTogetherUnderContention) {
    log_.StartLog("busy.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads write 300 entries each, the even ones errors and the odd ones plain notes.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 2 == 0) {
                    log_.LogError("failure %d\n", i);
                } else {
                    log_.Log("note %d\n", i);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    log_.StopLog();

    const std::string text = ReadLog("busy.log");
    const std::regex errorEntry(R"(\[(\d+)\]:\[ERROR\]:\[(\d+)\]:failure \d+\n)");
    int errors = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), errorEntry); it != std::sregex_iterator(); ++it) {
        // Both numbers of an error entry must match. Another thread's line written between
        // "[ERROR]:" and its message would break this.
        EXPECT_EQ((*it)[1], (*it)[2]);
        ++errors;
    }
    // Four error threads times 300 gives 1200.
    EXPECT_EQ(errors, 4 * 300);
    std::size_t markers = 0;
    // Raw markers are counted too: a marker split from its message would escape the regex, but not
    // this count.
    for (std::size_t at = text.find("[ERROR]:"); at != std::string::npos; at = text.find("[ERROR]:", at + 1)) {
        ++markers;
    }
    EXPECT_EQ(markers, 4u * 300u);
}

TEST_F(ErrorLogTest, MissingBaseFolderIsReportedWithoutBlocking) {
    log_.SetBaseFolder(dir_.str() + "missing/");
    // StartLog reports two warnings and leaves the log off, rather than waiting for the folder to
    // appear.
    log_.StartLog("x.log");
    EXPECT_FALSE(log_.IsOn());
    const auto notices = notifier_->Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].title, "Warning");
    // ENOENT gets its own wording, "path not found". Other errors carry the system text, as the
    // next test shows.
    EXPECT_EQ(notices[0].text, "Fail to CreateDirectory:" + dir_.str() + "missing/log when StartLog, path not found\n");
    EXPECT_EQ(notices[1].title, "Warning");
    EXPECT_EQ(notices[1].text,
              "Fail to open file :" + dir_.str() + "missing/log/x.log when StartLog, errorCode:" +
                  std::to_string(ENOENT) + "\n");
}

TEST_F(ErrorLogTest, OtherFolderFailureCarriesTheSystemText) {
    // A plain file where the base folder should be makes folder creation fail with ENOTDIR.
    dir_.WriteFile("plain", "not a folder");
    log_.SetBaseFolder(dir_.str() + "plain/");
    log_.StartLog("x.log");
    EXPECT_FALSE(log_.IsOn());
    const auto notices = notifier_->Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "Fail to CreateDirectory:" + dir_.str() + "plain/log when StartLog.\n Error message:" +
                                   ErrorLogImpl::FormatSystemError(ENOTDIR) + "\n");
    EXPECT_EQ(notices[1].text, "Fail to open file :" + dir_.str() + "plain/log/x.log when StartLog, errorCode:" +
                                   std::to_string(ENOTDIR) + "\n");
}

class OldLogSweepTest : public ErrorLogTest {
protected:
    // Each seeded file holds "old\n". The folder exists before StartLog, which is the condition
    // for the sweep to run.
    void MakeLogFolder(const std::vector<std::string>& files) {
        std::filesystem::create_directory(LogFolder());
        for (const std::string& name : files) {
            dir_.WriteFile("log/" + name, "old\n");
        }
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(LogFolder() + "/" + name); }
};

TEST_F(OldLogSweepTest, RemovesStampsThreeDaysOldByTheHourFields) {
    struct Case {
        int hour;
        int minute;
        bool removed;
    };
    // On Sep 28, both 17:00 and 17:59 remove the Sep 25 17:06 stamp, while 16:59 keeps it. The age
    // compares hour fields only, so the stamp's minutes do not count.
    for (const Case& c : {Case{17, 0, true}, Case{16, 59, false}, Case{17, 59, true}}) {
        MakeLogFolder({"2013_09_25_17_06_22.log"});
        clock_.SetWallTime(UtcTime(2013, 9, 28, c.hour, c.minute, 0));
        log_.StartLog(MakeTimeStampName(std::chrono::system_clock::to_time_t(clock_.WallNow())) + ".log");
        log_.StopLog();
        EXPECT_EQ(Exists("2013_09_25_17_06_22.log"), !c.removed) << c.hour << ":" << c.minute;
        // The folder is removed, so each case starts from what MakeLogFolder seeds.
        std::filesystem::remove_all(LogFolder());
    }
}

TEST_F(OldLogSweepTest, KeepsRecentFutureAndOtherFilesAndReportsWhatItDid) {
    MakeLogFolder({"2013_09_25_17_06_22.log", "2013_09_26_00_00_00.log", "2013_10_01_00_00_00.log", "notes.log",
                   "2013_09_01_00_00_00.txt"});
    // An entry that cannot be deleted is reported and the sweep goes on.
    std::filesystem::create_directory(LogFolder() + "/2013_09_20_00_00_00.log");
    clock_.SetWallTime(UtcTime(2013, 9, 28, 17, 0, 0));
    log_.StartLog("2013_09_28_17_00_00.log");
    log_.StopLog();

    EXPECT_FALSE(Exists("2013_09_25_17_06_22.log"));
    EXPECT_TRUE(Exists("2013_09_20_00_00_00.log"));
    for (const char* kept : {"2013_09_26_00_00_00.log", "2013_10_01_00_00_00.log", "notes.log",
                             "2013_09_01_00_00_00.txt", "2013_09_28_17_00_00.log"}) {
        EXPECT_TRUE(Exists(kept)) << kept;
    }
    // The log gets one entry per removal and one per name without a stamp. The .txt file, the
    // recent file, the future file and the run's own file pass without a word. A failed removal
    // gives its errno, here EISDIR for a folder. Each outcome is a separate entry from the "remove
    // old:" part, so it carries its own prefix.
    EXPECT_EQ(ReadLog("2013_09_28_17_00_00.log"),
              "[1]:remove old:2013_09_20_00_00_00.log,[1]:failed:" + std::to_string(EISDIR) +
                  ".\n"
                  "[1]:remove old:2013_09_25_17_06_22.log,[1]:succeed.\n"
                  "[1]:find invalid log fileName:notes.log\n"
                  "[1]:************ StopLog at Sat Sep 28 17:00:00 2013\n");
}

TEST_F(OldLogSweepTest, RunsOnlyWhenTheFolderExistedBefore) {
    // The first StartLog creates the folder, so nothing is swept. The second StartLog finds the
    // folder and reports the run's own unstamped name as invalid.
    log_.StartLog("service.log");
    log_.StopLog();
    EXPECT_EQ(ReadLog("service.log"), "[1]:" + kStopLine25);
    log_.StartLog("service.log");
    log_.StopLog();
    EXPECT_EQ(ReadLog("service.log"),
              "[1]:" + kStopLine25 + "[1]:find invalid log fileName:service.log\n[1]:" + kStopLine25);
}

TEST_F(OldLogSweepTest, SweepsOtherExtensionsInTheFolderGiven) {
    const testing_support::TempDir records;
    records.WriteFile("2013_09_20_00_00_00.data.gz", "x");
    records.WriteFile("2013_09_27_00_00_00.data.gz", "x");
    records.WriteFile("2013_09_20_00_00_00.log", "x");
    clock_.SetWallTime(UtcTime(2013, 9, 28, 17, 0, 0));
    log_.StartLog("2013_09_28_17_00_00.log");
    // The sweep applies the same three-day rule to the given extension and folder, ignores other
    // extensions there, and reports to the running log.
    log_.RemoveOldLogs(".data.gz", testing_support::PrivateFolderAt(records.str()));
    log_.StopLog();

    EXPECT_FALSE(std::filesystem::exists(records.path() / "2013_09_20_00_00_00.data.gz"));
    EXPECT_TRUE(std::filesystem::exists(records.path() / "2013_09_27_00_00_00.data.gz"));
    EXPECT_TRUE(std::filesystem::exists(records.path() / "2013_09_20_00_00_00.log"));
    EXPECT_EQ(ReadLog("2013_09_28_17_00_00.log"),
              "[1]:remove old:2013_09_20_00_00_00.data.gz,[1]:succeed.\n"
              "[1]:************ StopLog at Sat Sep 28 17:00:00 2013\n");
}

TEST_F(ErrorLogTest, SystemInfoBlockHasItsShapeAndNoMachineIdentity) {
    log_.StartLog(kRunName);
    log_.LogSystemInfo();
    log_.StopLog();
    const std::string text = ReadLog(kRunName);
    // The architecture must be one of three numbers and the counts must be positive. The bitness
    // text has no line end of its own, so an empty "[1]:" entry follows it on the same line.
    const std::regex block(
        "\\[1\\]:get system info here\n"
        "\\[1\\]:hardwareInfo:\n"
        "\\[1\\]:\tarchitecture:(0|9|12),numOfProcessors:[1-9][0-9]*\n"
        "\\[1\\]:memoryInfo: totoalPhysical:[1-9][0-9]*,totalVirtual:[1-9][0-9]*,availPhysical:[0-9]+,"
        "availVirtual:[0-9]+\n"
        "\\[1\\]:[^\n]*, (64|32)-bit\\[1\\]:\n"
        "\\[1\\]:\\*+ StopLog at [^\n]*\n");
    EXPECT_TRUE(std::regex_match(text, block)) << text;
    std::string machineId;
    // When the system has a machine id, it must not appear anywhere in the log.
    if (FILE* in = std::fopen("/etc/machine-id", "r")) {
        char buffer[64] = {};
        if (std::fgets(buffer, sizeof(buffer), in) != nullptr) {
            machineId = buffer;
        }
        std::fclose(in);
    }
    while (!machineId.empty() && machineId.back() == '\n') {
        machineId.pop_back();
    }
    if (!machineId.empty()) {
        EXPECT_EQ(text.find(machineId), std::string::npos);
    }
}

TEST(FormatSystemErrorTest, GivesTheSystemTextWithLineEndAndKeepsErrno) {
    // errno is set to a different value first, to show that the call leaves it alone; the text is
    // strerror's with a line end added.
    errno = EINTR;
    const std::string text = ErrorLogImpl::FormatSystemError(ENOENT);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(text, std::string(std::strerror(ENOENT)) + "\n");
}

}  // namespace
}  // namespace KX_MT_Service
