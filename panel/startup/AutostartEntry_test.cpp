/*
 * Tests AutostartEntry on a real folder tree under a temporary folder, checking the bytes and
 * modes it writes, how IsEnabled reads an entry, how ExecLine escapes paths, and what it does when
 * something unexpected stands at the entry's name or on the way to it. The fixture gives the same
 * paths the class builds from its base (the base, "autostart" below it, the entry inside), and
 * Write puts text there directly, bypassing the class's checks. Tests that need another user's
 * files run only where the test can act as another user and skip those rows otherwise.
 */
#include "panel/startup/AutostartEntry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/files/ProgramFolder.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

namespace fs = std::filesystem;
using testing_support::OtherUser;

constexpr const char* kPanel = "/opt/korvex/panel";
// The exact bytes Set writes for kPanel: ExecLine quotes the path and adds " /s", and this path
// needs no escapes.
constexpr const char* kEntryText =
    "[Desktop Entry]\nType=Application\nName=Korvex Gestara\nExec=\"/opt/korvex/panel\" /s\n";

class AutostartEntryTest : public ::testing::Test {
public:
    std::string Base() const { return temp_.str() + "config"; }
    std::string Folder() const { return Base() + "/autostart"; }
    std::string File() const { return Folder() + "/Gestara.desktop"; }
    // Truncates, so each case starts from its own text only.
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::trunc) << text; }

protected:
    testing_support::TempDir temp_;
};

TEST_F(AutostartEntryTest, RoundTripWritesTheEntryAndDeletesIt) {
    // A path with a space shows that quoting keeps it in one piece.
    AutostartEntry entry(Base(), "/opt/Korvex Touch/panel");
    EXPECT_EQ(entry.File(), File());
    EXPECT_FALSE(entry.IsEnabled());
    // The folder is Missing, which Set(false) counts as done.
    EXPECT_TRUE(entry.Set(false)) << "deleting an entry whose folder is not there is no failure";
    ASSERT_TRUE(entry.Set(true));
    EXPECT_TRUE(entry.IsEnabled());
    EXPECT_EQ(testing_support::ReadBytes(File()),
              "[Desktop Entry]\nType=Application\nName=Korvex Gestara\nExec=\"/opt/Korvex Touch/panel\" /s\n");
    ASSERT_TRUE(entry.Set(false));
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_FALSE(entry.IsEnabled());
    EXPECT_TRUE(entry.Set(false)) << "deleting an absent entry is no failure";
}

// A settings base made for the entry is the user's alone; the desktop's
// autostart folder and the entry keep the usual modes, for the desktop reads them.
TEST_F(AutostartEntryTest, AMissingSettingsBaseIsMadePrivateTheEntryKeepsTheUsualModes) {
    // With umask 022 the 0755 and 0644 modes survive, so the 0700 on the base shows Set makes it
    // private by itself; the old mask is restored afterwards.
    const ::mode_t mask = ::umask(022);
    ASSERT_TRUE(AutostartEntry(Base(), kPanel).Set(true));
    ::umask(mask);
    EXPECT_EQ(testing_support::PermissionBits(Base()), 0700u);
    EXPECT_EQ(testing_support::PermissionBits(Folder()), 0755u);
    EXPECT_EQ(testing_support::PermissionBits(File()), 0644u);
}

// File names are case-sensitive: an Exec line that differs only in case
// starts another program (or none), so the entry is not this panel's.
TEST_F(AutostartEntryTest, ExecIsComparedExactlyAndAHiddenEntryIsOff) {
    fs::create_directories(Folder());
    AutostartEntry entry(Base(), kPanel);
    // The second case differs only in case; the last has the right Exec in a group other than
    // [Desktop Entry], which IsEnabled skips.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=\"/opt/korvex/panel\" /s\n", true},
        {"[Desktop Entry]\nType=Application\nExec=\"/OPT/Korvex/PANEL\" /S\n", false},
        {"[Desktop Entry]\nExec=\"/opt/korvex/Panel\" /s\n", false},
        {"[Desktop Entry]\nExec=\"/opt/korvex/panel\" /S\n", false},
        {"[Desktop Entry]\nExec=\"/opt/korvex/panel\" /s\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=\"/opt/korvex/panel2\" /s\n", false},
        {"[Other Group]\nExec=\"/opt/korvex/panel\" /s\n", false},
    };
    for (const auto& c : cases) {
        Write(c.text);
        EXPECT_EQ(entry.IsEnabled(), c.enabled) << c.text;
    }
}

// What keeps the entry from being written or removed is said with the
// entry's path and the reason, and nothing else changes.
TEST_F(AutostartEntryTest, AFailedWriteOrRemoveSaysWhereAndWhy) {
    // A folder stands at the entry's name, so writing and removing both fail with the strerror
    // text for EISDIR.
    fs::create_directories(File());
    AutostartEntry entry(Base(), kPanel);
    const struct {
        bool enable;
        const char* said;
    } cases[] = {
        {true, " cannot be written: Is a directory"},
        {false, " cannot be removed: Is a directory"},
    };
    for (const auto& c : cases) {
        std::string failure;
        EXPECT_FALSE(entry.Set(c.enable, &failure));
        EXPECT_EQ(failure, "the autostart entry " + File() + c.said);
        EXPECT_TRUE(fs::is_directory(File()));
        // The failed write leaves no temporary file beside the folder.
        EXPECT_EQ(testing_support::FolderNames(Folder()), std::vector<std::string>{"Gestara.desktop"});
    }
    fs::remove_all(Base());
    // The base is made 0700 by hand so that it passes the checks and the refusal comes from the
    // folder below it.
    ASSERT_EQ(::mkdir(Base().c_str(), 0700), 0);
    testing_support::WriteBytes(Folder(), "a file where the folder belongs");
    std::string failure;
    EXPECT_FALSE(entry.Set(true, &failure));
    // rfind at 0 checks a prefix: the folder's problem line follows the fixed text and is not
    // matched to its end.
    EXPECT_EQ(failure.rfind("the autostart entry " + File() + " cannot be written: the autostart folder " + Folder(), 0),
              0u)
        << failure;
}

TEST_F(AutostartEntryTest, SpecialCharactersAreEscapedAsDesktopEntriesWant) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/a\"b$c`d\\e", "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\" /s"},
        // A lone '%' would start a field code ("%f" a file, "%%" a '%').
        {"/opt/100%/panel", "\"/opt/100%%/panel\" /s"},
        {"/opt/%f%%/panel", "\"/opt/%%f%%%%/panel\" /s"},
        {"/opt/two\nlines/panel", "\"/opt/two\\nlines/panel\" /s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutostartEntry::ExecLine(c.path), c.exec) << c.path;
        AutostartEntry entry(Base(), c.path);
        // Each escaped path also reads back as enabled, since IsEnabled compares against the same
        // ExecLine.
        ASSERT_TRUE(entry.Set(true));
        EXPECT_TRUE(entry.IsEnabled()) << c.path;
    }
}

TEST_F(AutostartEntryTest, TheDefaultBaseFollowsTheConfigHome) {
    {
        const testing_support::ScopedVariable config("XDG_CONFIG_HOME", "/x/cfg");
        EXPECT_EQ(AutostartEntry::DefaultBase(), "/x/cfg");
        EXPECT_EQ(AutostartEntry(AutostartEntry::DefaultBase(), kPanel).File(), "/x/cfg/autostart/Gestara.desktop");
    }
    const testing_support::ScopedVariable home("HOME", "/home/u");
    // A relative config home is not used, so the base falls back to HOME's .config.
    const testing_support::ScopedVariable config("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(AutostartEntry::DefaultBase(), "/home/u/.config");
}

// Whatever stands at the entry's name in the user's own folder, another
// user's link, a pipe, a file others may write: it is not read (and the read
// does not wait), nothing behind it changes, and a save puts the user's own
// regular entry there, 0644.
TEST_F(AutostartEntryTest, WhatStandsAtTheEntrysNameIsReplacedNeverWrittenThrough) {
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void(const AutostartEntryTest&)> arrange;
    };
    // A file outside the folder that a link at the entry's name could reach; each row checks that
    // it is unchanged.
    const std::string victim = temp_.str() + "victim";
    const std::vector<Row> rows = {
        {"another user's link to a file of the user's", true,
         [&](const AutostartEntryTest& t) {
             fs::create_symlink(victim, t.File());
             ASSERT_EQ(::lchown(t.File().c_str(), OtherUser(), OtherUser()), 0);
         }},
        {"a link to a missing file", false,
         [&](const AutostartEntryTest& t) { fs::create_symlink(temp_.str() + "made-through-the-link", t.File()); }},
        {"a pipe", false, [](const AutostartEntryTest& t) { ASSERT_EQ(::mkfifo(t.File().c_str(), 0666), 0); }},
        {"an entry others may write", false,
         [](const AutostartEntryTest& t) {
             t.Write(kEntryText);
             ASSERT_EQ(::chmod(t.File().c_str(), 0666), 0);
         }},
        {"another user's entry others may write", true,
         [](const AutostartEntryTest& t) {
             t.Write(kEntryText);
             ASSERT_EQ(::chmod(t.File().c_str(), 0666), 0);
             ASSERT_EQ(::chown(t.File().c_str(), OtherUser(), OtherUser()), 0);
         }},
    };
    AutostartEntry entry(Base(), kPanel);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !testing_support::CanActAsOtherUser()) continue;
        fs::remove_all(Base());
        fs::create_directories(Folder());
        ::chmod(Folder().c_str(), 0755);
        fs::remove(temp_.str() + "made-through-the-link");
        testing_support::WriteBytes(victim, "the user's own settings\n");
        row.arrange(*this);
        // The expectation: only a regular file, not a link to one, reads as enabled, even one
        // others may write.
        const bool regular = fs::is_regular_file(fs::symlink_status(File()));

        // Read on a thread of its own: a read that waited on the pipe would block the test.
        auto read = std::async(std::launch::async, [&entry] { return entry.IsEnabled(); });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits on what stands at the entry's name";
            ::close(::open(File().c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(read.get(), regular);

        // Set replaces whatever stands at the name rather than writing through it.
        ASSERT_TRUE(entry.Set(true));
        EXPECT_EQ(testing_support::ReadBytes(victim), "the user's own settings\n");
        // A link to a missing file must not lead to a file being made at its target.
        EXPECT_FALSE(fs::exists(temp_.str() + "made-through-the-link"));
        struct stat status {};
        ASSERT_EQ(::lstat(File().c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        // The new entry belongs to the user running the test, whoever owned the old one.
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_EQ(testing_support::ReadBytes(File()), kEntryText);
        EXPECT_TRUE(entry.IsEnabled());
        EXPECT_EQ(testing_support::FolderNames(Folder()), std::vector<std::string>{"Gestara.desktop"})
            << "no temporary copy left";
    }
}

// A folder on the way that is not the user's own (a shared base, another
// user's autostart folder, one others may write, a link) is neither read nor
// written: the entry reads as off, a save fails, nothing in it or behind it
// changes, and the refusal is said once.
TEST_F(AutostartEntryTest, AFolderOnTheWayNotTheUsersOwnIsNeitherReadNorWritten) {
    struct Row {
        const char* name;
        bool needsRoot;
        std::function<void(const AutostartEntryTest&)> arrange;
        std::string line;
    };
    const std::string elsewhere = temp_.str() + "elsewhere";
    const std::string other = std::to_string(OtherUser());
    const std::vector<Row> rows = {
        {"a shared sticky base", false, [](const AutostartEntryTest& t) { ::chmod(t.Base().c_str(), 01777); },
         "the base folder " + Base() + " may be written by other users"},
        {"another user's autostart folder", true,
         [](const AutostartEntryTest& t) {
             ::chmod(t.Folder().c_str(), 0777);
             ASSERT_EQ(::chown(t.Folder().c_str(), OtherUser(), OtherUser()), 0);
         },
         "the autostart folder " + Folder() + " belongs to uid " + other},
        {"an autostart folder others may write", false,
         [](const AutostartEntryTest& t) { ::chmod(t.Folder().c_str(), 0777); },
         "the autostart folder " + Folder() + " may be written by other users"},
        {"an autostart folder that is a link", false,
         [&](const AutostartEntryTest& t) {
             fs::remove_all(t.Folder());
             fs::create_directory_symlink(elsewhere, t.Folder());
         },
         "the autostart folder " + Folder() + " is a link or a file"},
    };
    AutostartEntry entry(Base(), kPanel);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !testing_support::CanActAsOtherUser()) continue;
        fs::remove_all(Base());
        fs::remove_all(elsewhere);
        fs::create_directories(Folder());
        fs::create_directories(elsewhere);
        ::chmod(Base().c_str(), 0700);
        // The copy behind the link case's target shows that nothing is read through the link.
        testing_support::WriteBytes(elsewhere + "/Gestara.desktop", kEntryText);
        testing_support::WriteBytes(Folder() + "/Gestara.desktop", kEntryText);
        row.arrange(*this);
        // The snapshot lets the test check that neither the read nor either save changes anything
        // under the temporary folder.
        const auto before = testing_support::FolderTree(temp_.path());

        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(entry.IsEnabled());
        EXPECT_FALSE(entry.Set(true));
        // Removal is refused too: a refused folder is not taken as a missing one.
        EXPECT_FALSE(entry.Set(false));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing_support::FolderTree(temp_.path()), before);
        // The three calls together print exactly one line, prefixed with the program's name.
        EXPECT_EQ(said, platform::ProgramName() + ": " + row.line + ": nothing is written there\n");
    }
}

}  // namespace
}  // namespace KX_MT_Service
