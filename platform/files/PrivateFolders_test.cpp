/*
 * Tests OpenPrivateFolder and the user folder helpers on real folders in temporary folders. Most
 * tests build base/korvex/log at 0700, change one thing per row (owner, mode, a link, or a file
 * where a folder belongs), then call with both Make::No and Make::Yes and compare the
 * FolderProblem's kind and line word for word. A snapshot of the folders around is taken before
 * and compared after to show nothing was made behind a refused folder or link. Rows that need
 * another owner run only when the test can act as another user, and one test runs the call in a
 * child switched to that user.
 */
#include "platform/files/PrivateFolders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/FileTree.h"
#include "testing/ScopedVariable.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Make = ConfinedFolder::Make;
using testing_support::OtherUser;

// Sets the mode, then owner and group to the same id; an ASSERT failure returns only from Give and
// marks the test failed with the path.
void Give(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

class PrivateFoldersTest : public ::testing::Test {
public:
    std::string Base() const { return dir_.str() + "base"; }
    std::string Korvex() const { return Base() + "/korvex"; }
    std::string Log() const { return Korvex() + "/log"; }
    // Names match Korvex() and Log(), and each `what` is the wording expected in refusals, as in
    // "the log folder ... belongs to uid".
    const std::vector<FolderStep> steps_ = {{"korvex", "state folder"}, {"log", "log folder"}};
    // Other users reach it in the tests that act as one.
    testing_support::TempDir dir_{testing_support::TempDir::Place::OthersMayPass};
    // Target of the rows that make a step a link; its tree is snapshotted to show nothing is made
    // behind such a link.
    testing_support::TempDir outside_;
};

// A first use makes the base with its missing parents, the system's folder and
// the one asked for, each 0700; files made through it are 0600.
TEST_F(PrivateFoldersTest, MissingFoldersAreMadePrivateAndFilesInThemTooNowhereElse) {
    // Three levels below the temporary folder, none of which exists yet.
    const std::string base = dir_.str() + "home/.local/state";
    FolderProblem problem;
    EXPECT_FALSE(OpenPrivateFolder(base, steps_, Make::No, problem));
    // A missing folder under Make::No is Missing with an empty line: absence is not a refusal.
    EXPECT_EQ(problem.kind, FolderProblem::Kind::Missing);
    EXPECT_EQ(problem.line, "");
    EXPECT_FALSE(fs::exists(dir_.str() + "home")) << "nothing is made without Make::Yes";

    const std::optional<ConfinedFolder> folder = OpenPrivateFolder(base, steps_, Make::Yes, problem);
    ASSERT_TRUE(folder) << problem.line;
    EXPECT_EQ(problem.kind, FolderProblem::Kind::Opened);
    EXPECT_EQ(folder->Path(), base + "/korvex/log");
    // The base's missing parents are made 0700 as well, not only the base and its steps.
    for (const std::string& made : {dir_.str() + "home", dir_.str() + "home/.local", base, base + "/korvex",
                                    base + "/korvex/log"}) {
        EXPECT_EQ(testing_support::PermissionBits(made), 0700u) << made;
    }
    // Three ways of making a file, each expected to give 0600.
    ASSERT_TRUE(folder->OpenFile("a.log", O_WRONLY | O_CREAT | O_APPEND).Valid());
    ASSERT_TRUE(folder->WriteFile("b.xml", "b"));
    ASSERT_TRUE(folder->CreateNew("c"));
    for (const char* name : {"a.log", "b.xml", "c"}) {
        EXPECT_EQ(testing_support::PermissionBits(base + "/korvex/log/" + name), 0600u) << name;
    }
}

// Folders of the user's own that others may only read or enter (as earlier
// versions made them) are closed to them; the base is left as it is.
TEST_F(PrivateFoldersTest, OwnFoldersOthersMayReadAreMadePrivateTheBaseIsLeft) {
    fs::create_directories(Log());
    // 0755 has no group or other write bit, so every folder passes the checks and the open
    // succeeds.
    for (const std::string& folder : {Base(), Korvex(), Log()}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    FolderProblem problem;
    ASSERT_TRUE(OpenPrivateFolder(Base(), steps_, Make::No, problem)) << problem.line;
    // The base is only checked, never changed; the steps below it are narrowed to 0700.
    EXPECT_EQ(testing_support::PermissionBits(Base()), 0755u);
    EXPECT_EQ(testing_support::PermissionBits(Korvex()), 0700u);
    EXPECT_EQ(testing_support::PermissionBits(Log()), 0700u);
}

// Every folder on the way is checked, not only the last; the refusal names the
// folder at fault in the documented words, and nothing is made behind it.
TEST_F(PrivateFoldersTest, EveryFolderOnTheWayIsChecked) {
    struct Row {
        const char* name;
        // Rows needing another owner are skipped, not failed, without the privilege.
        bool needsRoot;
        std::function<void(const PrivateFoldersTest&)> arrange;
        std::string line;  // "": used
    };
    // The uid as text, as it appears in refusal lines.
    const std::string other = std::to_string(OtherUser());
    const std::vector<Row> rows = {
        {"base of another user", true, [](const auto& t) { Give(t.Base(), OtherUser(), 0755); },
         "the base folder " + Base() + " belongs to uid " + other},
        {"shared base of another user", true, [](const auto& t) { Give(t.Base(), OtherUser(), 01777); },
         "the base folder " + Base() + " belongs to uid " + other},
        {"base others may write", false, [](const auto& t) { Give(t.Base(), ::geteuid(), 0777); },
         "the base folder " + Base() + " may be written by other users"},
        {"base of root, sticky", true, [](const auto& t) { Give(t.Base(), 0, 01777); },
         "the base folder " + Base() + " may be written by other users"},
        {"base of root that others may not write", true, [](const auto& t) { Give(t.Base(), 0, 0755); }, ""},
        {"base a link to a private folder", false,
         [](const auto& t) {
             // The real base moves to dir/real and a link takes its place; the link is followed
             // and the open succeeds.
             fs::rename(t.Base(), t.dir_.str() + "real");
             fs::create_directory_symlink(t.dir_.str() + "real", t.Base());
         },
         ""},
        {"system folder of another user", true, [](const auto& t) { Give(t.Korvex(), OtherUser(), 0700); },
         "the state folder " + Korvex() + " belongs to uid " + other},
        {"system folder others may write", false, [](const auto& t) { Give(t.Korvex(), ::geteuid(), 0777); },
         "the state folder " + Korvex() + " may be written by other users"},
        {"system folder a link", false,
         [](const auto& t) {
             fs::remove_all(t.Korvex());
             // A step that is a link is refused even though outside_ is the user's private folder:
             // steps are opened without following links.
             fs::create_directory_symlink(t.outside_.path(), t.Korvex());
         },
         "the state folder " + Korvex() + " is a link or a file"},
        {"system folder a file", false,
         [](const auto& t) {
             fs::remove_all(t.Korvex());
             // A regular file in place of the step gets the same wording as a link.
             t.dir_.WriteFile("base/korvex", "x");
         },
         "the state folder " + Korvex() + " is a link or a file"},
        {"last folder of another user", true, [](const auto& t) { Give(t.Korvex() + "/log", OtherUser(), 0700); },
         "the log folder " + Log() + " belongs to uid " + other},
        {"last folder a link", false,
         [](const auto& t) {
             // Log is empty here, so fs::remove deletes it before the link takes its name.
             fs::remove(t.Log());
             fs::create_directory_symlink(t.outside_.path(), t.Log());
         },
         "the log folder " + Log() + " is a link or a file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !testing_support::CanActAsOtherUser()) continue;
        // Each row starts from a fresh 0700 tree; dir/real is left over only by the row that turns
        // the base into a link.
        fs::remove_all(Base());
        fs::remove_all(dir_.str() + "real");
        fs::create_directories(Log());
        for (const std::string& folder : {Base(), Korvex(), Log()}) ::chmod(folder.c_str(), 0700);
        row.arrange(*this);
        // Taken once the row is arranged, so both calls below must leave outside_ exactly as they
        // found it.
        const auto before = testing_support::FolderTree(outside_.path());
        // Both modes must refuse the same way: a refusal comes before anything is made.
        for (const Make make : {Make::No, Make::Yes}) {
            FolderProblem problem;
            const std::optional<ConfinedFolder> folder = OpenPrivateFolder(Base(), steps_, make, problem);
            if (row.line.empty()) {
                EXPECT_TRUE(folder) << problem.line;
                continue;
            }
            EXPECT_FALSE(folder);
            EXPECT_EQ(problem.kind, FolderProblem::Kind::Refused);
            // Every refusal line ends with ": nothing is written there".
            EXPECT_EQ(problem.line, row.line + ": nothing is written there");
        }
        EXPECT_EQ(testing_support::FolderTree(outside_.path()), before) << "nothing made behind a link";
    }
}

// A base is checked where it leads: each link on the way is resolved, and
// every folder and link met must be the user's or root's. Another user's link
// (to a folder of root's, as /etc/xdg), or a folder of the user's that lies in
// another user's folder, is refused, nothing is made behind it, and the
// programs' start check names it.
TEST_F(PrivateFoldersTest, ABaseIsCheckedWhereItLeads) {
    struct Row {
        const char* name;
        bool needsRoot;
        std::string base;
        std::function<void(const PrivateFoldersTest&)> arrange;
        std::string line;  // "": used
    };
    const std::string dir = dir_.str();
    const std::string other = std::to_string(OtherUser());
    // lchown gives the link itself to `owner`; its target keeps its own owner.
    const auto link = [](const std::string& target, const std::string& at, uid_t owner) {
        fs::create_directory_symlink(target, at);
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
    };
    // Makes the folder with its missing parents, then gives only the last to `owner` with `mode`.
    const auto folder = [](const std::string& path, uid_t owner, mode_t mode) {
        fs::create_directories(path);
        Give(path, owner, mode);
    };
    const std::vector<Row> rows = {
        {"another user's link to a folder of root's", true, dir + "link",
         [&](const auto&) {
             folder(dir + "system", 0, 0755);
             link(dir + "system", dir + "link", OtherUser());
         },
         "the base folder " + dir + "link is reached through the link " + dir + "link, which belongs to uid " + other},
        {"another user's link on the way", true, dir + "via/state",
         [&](const auto&) {
             folder(dir + "system", 0, 0755);
             link(dir + "system", dir + "via", OtherUser());
         },
         "the base folder " + dir + "via/state is reached through the link " + dir + "via, which belongs to uid " +
             other},
        {"the user's link into another user's folder", true, dir + "link",
         [&](const auto&) {
             // The user's own folder reached through the user's own link is still refused because
             // the folder holding it belongs to someone else.
             folder(dir + "theirs", OtherUser(), 0755);
             folder(dir + "theirs/mine", ::geteuid(), 0700);
             link(dir + "theirs/mine", dir + "link", ::geteuid());
         },
         "the base folder " + dir + "link lies in " + dir + "theirs, which belongs to uid " + other},
        {"the user's folder in another user's folder", true, dir + "theirs/mine",
         [&](const auto&) {
             folder(dir + "theirs", OtherUser(), 0755);
             folder(dir + "theirs/mine", ::geteuid(), 0700);
         },
         "the base folder " + dir + "theirs/mine lies in " + dir + "theirs, which belongs to uid " + other},
        {"the user's link to a folder of another user", true, dir + "link",
         [&](const auto&) {
             // A link of the user's is not enough: the folder it leads to is judged by its own
             // owner.
             folder(dir + "theirs", OtherUser(), 0700);
             link(dir + "theirs", dir + "link", ::geteuid());
         },
         "the base folder " + dir + "link belongs to uid " + other},
        {"the user's relative links to the user's folder", false, dir + "link/state",
         [&](const auto&) {
             folder(dir + "real/state", ::geteuid(), 0700);
             // link resolves from dir: real/../hop is dir/hop, which leads to dir/real, so the
             // base dir/link/state is dir/real/state.
             fs::create_directory_symlink("real/../hop", dir + "link");
             fs::create_directory_symlink("real", dir + "hop");
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && !testing_support::CanActAsOtherUser()) continue;
        // Links are removed with remove so their targets are untouched; folders go with
        // remove_all.
        for (const char* name : {"link", "via", "hop"}) fs::remove(dir + name);
        for (const char* name : {"system", "theirs", "real"}) fs::remove_all(dir + name);
        row.arrange(*this);
        // The whole temporary folder is snapshotted, since these rows place folders beside the
        // base rather than in outside_.
        const auto before = testing_support::FolderTree(dir_.path());
        for (const Make make : {Make::No, Make::Yes}) {
            FolderProblem problem;
            const std::optional<ConfinedFolder> opened = OpenPrivateFolder(row.base, steps_, make, problem);
            if (row.line.empty()) {
                EXPECT_EQ(problem.line, "");
                // The accepted row has no korvex/log yet, so Make::No finds it missing with an
                // empty line and only Make::Yes opens it.
                EXPECT_EQ(opened.has_value(), make == Make::Yes);
                continue;
            }
            EXPECT_FALSE(opened);
            EXPECT_EQ(problem.kind, FolderProblem::Kind::Refused);
            EXPECT_EQ(problem.line, row.line + ": nothing is written there");
        }
        // With XDG_CONFIG_HOME pointing at the row's base, the start check must report the same
        // line the open gave.
        const testing_support::ScopedVariable config("XDG_CONFIG_HOME", row.base);
        EXPECT_EQ(BaseFolderRefusal(), row.line.empty() ? "" : row.line + ": nothing is written there");
        if (!row.line.empty()) {
            // Only refused rows are compared: the accepted row made korvex/log where the links
            // lead, checked after the loop.
            EXPECT_EQ(testing_support::FolderTree(dir_.path()), before) << "nothing made behind it";
        }
    }
    EXPECT_TRUE(fs::is_directory(dir + "real/state/korvex/log")) << "made where the links lead";
}

// A link on the way that leads nowhere is no place to make the base: nothing
// is made behind it.
TEST_F(PrivateFoldersTest, NothingIsMadeBehindALinkThatLeadsNowhere) {
    // The link leads to dir/gone/far, where neither gone nor far exists.
    fs::create_directory_symlink(dir_.str() + "gone/far", dir_.str() + "dangling");
    FolderProblem problem;
    EXPECT_FALSE(OpenPrivateFolder(dir_.str() + "dangling", steps_, Make::No, problem));
    EXPECT_EQ(problem.kind, FolderProblem::Kind::Missing);
    EXPECT_FALSE(OpenPrivateFolder(dir_.str() + "dangling", steps_, Make::Yes, problem));
    // Make::Yes turns a dangling link into a failure to make the base, and its missing parents are
    // not made behind the link either.
    EXPECT_EQ(problem.kind, FolderProblem::Kind::Failed);
    EXPECT_EQ(problem.line, "the base folder " + dir_.str() + "dangling cannot be made: No such file or directory");
    EXPECT_FALSE(fs::exists(dir_.str() + "gone"));
}

// A shared scratch folder like /tmp is no base: another user could make the
// system's folder there first. A missing base in another user's folder is
// refused too, and nothing is made in either.
TEST_F(PrivateFoldersTest, ASharedBaseOrOneInAnotherUsersFolderIsRefusedWithNothingMadeInside) {
    // Giving folders to other users needs privilege.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::string theirs = dir_.str() + "theirs";
    fs::create_directory(theirs);
    // 0777 and another owner: anyone could make folders in it.
    Give(theirs, OtherUser(), 0777);
    fs::create_directory(Base());
    // Root's and 01777, the shape of /tmp.
    Give(Base(), 0, 01777);
    const struct {
        std::string base;
        std::string line;
    } cases[] = {
        {Base(), "the base folder " + Base() + " may be written by other users: nothing is written there"},
        {theirs + "/state", "the base folder " + theirs + "/state lies in " + theirs + ", which belongs to uid " +
                                std::to_string(OtherUser()) + ": nothing is written there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        FolderProblem problem;
        EXPECT_FALSE(OpenPrivateFolder(c.base, steps_, Make::Yes, problem));
        EXPECT_EQ(problem.kind, FolderProblem::Kind::Refused);
        EXPECT_EQ(problem.line, c.line);
        // The start check must give the same line for the state base as the open did.
        const testing_support::ScopedVariable state("XDG_STATE_HOME", c.base);
        EXPECT_EQ(BaseFolderRefusal(), c.line);
    }
    // Both folders stay empty: neither call made anything inside.
    EXPECT_EQ(testing_support::FolderNames(Base()), std::vector<std::string>{});
    EXPECT_EQ(testing_support::FolderNames(theirs), std::vector<std::string>{});
}

// Run as another user: a folder on the way that this user may not even enter
// is named as the other user's, in the same words, not as a failure to open.
TEST_F(PrivateFoldersTest, AFolderThisUserMayNotEnterIsNamedAsAnotherUsers) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    // Threadsafe death tests run the statement in a fresh run of the test program, so the
    // credentials the child changes do not reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Others may pass through it, so the switched child can reach Base.
    ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
    fs::create_directories(Log());
    const uid_t other = OtherUser();
    // Groups, then gid, then uid: once the uid is dropped the process may no longer change the
    // others. The child prints its line for EXPECT_EXIT to match and exits 0 only on a refusal.
    const auto lineOfOtherUser = [this, other](const std::string& base) {
        ::syscall(SYS_setgroups, 0, nullptr);
        ::syscall(SYS_setresgid, other, other, other);
        ::syscall(SYS_setresuid, other, other, other);
        FolderProblem problem;
        OpenPrivateFolder(base, steps_, Make::Yes, problem);
        std::fprintf(stderr, "%s\n", problem.line.c_str());
        std::_Exit(problem.kind == FolderProblem::Kind::Refused ? 0 : 1);
    };
    // Root's base that others may not write is fit; root's "korvex" at 0700 is not this user's.
    Give(Base(), 0, 0755);
    // Root's 0700 korvex cannot even be entered by the other user; the expected line still names
    // it as root's.
    Give(Korvex(), 0, 0700);
    EXPECT_EXIT(lineOfOtherUser(Base()), ::testing::ExitedWithCode(0),
                "the state folder .*/base/korvex belongs to uid 0: nothing is written there");
    // A base of a third user that this one may not enter.
    const uid_t third = OtherUser(1);
    // A third user's 0700 base, which the switched user may not enter either.
    Give(Base(), third, 0700);
    EXPECT_EXIT(lineOfOtherUser(Base()), ::testing::ExitedWithCode(0),
                "the base folder .*/base belongs to uid " + std::to_string(third) + ": nothing is written there");
    // A base below it: said as what it is, not as a folder that cannot be made.
    EXPECT_EXIT(lineOfOtherUser(Base() + "/state"), ::testing::ExitedWithCode(0),
                "the base folder .*/base/state lies in .*/base, which belongs to uid " + std::to_string(third) +
                    ": nothing is written there");
}

// What cannot be made is a failure, not a refusal, with the reason.
TEST_F(PrivateFoldersTest, AFolderThatCannotBeMadeSaysWhy) {
    // A regular file where the base belongs makes Make::Yes fail with ENOTDIR rather than a
    // refusal.
    dir_.WriteFile("base", "a file where the base belongs");
    FolderProblem problem;
    EXPECT_FALSE(OpenPrivateFolder(Base(), steps_, Make::Yes, problem));
    EXPECT_EQ(problem.kind, FolderProblem::Kind::Failed);
    EXPECT_EQ(problem.error, ENOTDIR);
    EXPECT_EQ(problem.line, "the base folder " + Base() + " cannot be made: Not a directory");
}

TEST(UserPrivateFoldersTest, TheSystemsFoldersLieBelowTheUsersBaseFolders) {
    testing_support::TempDir dir;
    testing_support::ScopedVariables variables;
    // ConfigHome and StateHome are taken from these variables here, so the expected paths lie in
    // `dir`.
    variables.Set("XDG_CONFIG_HOME", dir.str() + "config");
    variables.Set("XDG_STATE_HOME", dir.str() + "state");
    FolderProblem problem;
    const std::optional<ConfinedFolder> settings = OpenUserConfigFolder(Make::Yes, problem);
    ASSERT_TRUE(settings) << problem.line;
    EXPECT_EQ(settings->Path(), dir.str() + "config/korvex");
    // The state folder adds the caller's step below korvex; the settings folder has none.
    const std::optional<ConfinedFolder> log = OpenUserStateFolder({"log", "log folder"}, Make::Yes, problem);
    ASSERT_TRUE(log) << problem.line;
    EXPECT_EQ(log->Path(), dir.str() + "state/korvex/log");
}

}  // namespace
}  // namespace platform
