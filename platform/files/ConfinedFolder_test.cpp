/*
 * Tests ConfinedFolder against two temporary folders: `root`, where folders are opened, and
 * `outside`, which links point into. Cases that must not be redirected compare a FolderTree
 * snapshot of `outside` taken before and after, so any file made, changed or removed there fails
 * the test. The tests cover links on the way and at a name, failures with their errno and failed
 * path, a folder swapped after it was opened, removing a tree, sweeping the copies that killed
 * saves left, and NewCopy, Exchange, SetMode and Rename.
 */
#include "platform/files/ConfinedFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/FileTree.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::FolderTree;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

class ConfinedFolderTest : public ::testing::Test {
protected:
    std::string RootText() const { return root.path().string(); }

    // Opens `relative` below the root with shared access; a failure is thrown as an exception
    // naming the failed path and errno, which fails the test that called it.
    ConfinedFolder OpenOrFail(std::string_view relative, ConfinedFolder::Make make) {
        ConfinedFolder::Failure failure;
        std::optional<ConfinedFolder> folder = ConfinedFolder::Open(RootText(), relative, make, failure);
        if (!folder) throw std::runtime_error(failure.path + ": " + std::to_string(failure.error));
        return std::move(*folder);
    }

    testing_support::TempDir root;
    testing_support::TempDir outside;
};

// Each case puts the link at a different depth of a/b/c, so the walk meets it after zero, one or
// two real folders.
TEST_F(ConfinedFolderTest, ALinkAnywhereOnTheWayIsRefusedAndNothingIsMadeBehindIt) {
    WriteBytes(outside.path() / "b" / "c" / "victim", "keep");
    WriteBytes(outside.path() / "c" / "victim", "keep");
    const auto before = FolderTree(outside.path());
    const struct {
        const char* link;
        fs::path target;
    } cases[] = {
        {"a", outside.path()},
        {"a/b", outside.path() / "b"},
        {"a/b/c", outside.path() / "c"},
        {"a/b/c", (outside.path() / "c").lexically_relative(root.path() / "a" / "b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Removing `a` removes a link left by the last case, not what it points at.
        fs::remove_all(root.path() / "a");
        // Makes only the real folders above the link, so the link is the last part of `c.link`.
        fs::create_directories((root.path() / c.link).parent_path());
        fs::create_directory_symlink(c.target, root.path() / c.link);
        // With Make::Yes too, nothing may be made behind the link, such as `d` in the link's
        // target.
        for (const auto make : {ConfinedFolder::Make::No, ConfinedFolder::Make::Yes}) {
            ConfinedFolder::Failure failure;
            EXPECT_FALSE(ConfinedFolder::Open(RootText(), "a/b/c/d", make, failure));
            EXPECT_EQ(failure.error, ELOOP);
            // The failed path ends at the link itself, for example root/a/b for the case "a/b".
            EXPECT_EQ(failure.path, RootText() + "/" + c.link);
        }
        EXPECT_EQ(FolderTree(outside.path()), before);
    }
}

// Each failed path ends at the part that was refused: an empty part shows as a trailing slash, so
// "a//b" fails at "/a/" and "/a" fails at "/".
TEST_F(ConfinedFolderTest, OtherWaysThatFailSayWhy) {
    WriteBytes(root.path() / "file", "not a folder");
    fs::create_directories(root.path() / "a" / "b");
    const struct {
        const char* relative;
        ConfinedFolder::Make make;
        int error;
        const char* failed;
    } cases[] = {
        {"missing/x", ConfinedFolder::Make::No, ENOENT, "/missing"},
        {"file/x", ConfinedFolder::Make::Yes, ENOTDIR, "/file"},
        {"a/../a/b", ConfinedFolder::Make::No, EINVAL, "/a/.."},
        {"./a", ConfinedFolder::Make::No, EINVAL, "/."},
        {"a//b", ConfinedFolder::Make::Yes, EINVAL, "/a/"},
        {"/a", ConfinedFolder::Make::No, EINVAL, "/"},
        {"a/b/", ConfinedFolder::Make::Yes, EINVAL, "/a/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        ConfinedFolder::Failure failure;
        EXPECT_FALSE(ConfinedFolder::Open(RootText(), c.relative, c.make, failure));
        EXPECT_EQ(failure.error, c.error);
        EXPECT_EQ(failure.path, RootText() + c.failed);
    }
    ConfinedFolder::Failure failure;
    // Make::Yes makes only parts below the root: a missing root fails with ENOENT and is not
    // created.
    EXPECT_FALSE(ConfinedFolder::Open(RootText() + "/missing", "", ConfinedFolder::Make::Yes, failure));
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_FALSE(fs::exists(root.path() / "missing"));
}

TEST_F(ConfinedFolderTest, MissingPartsAreMadeAndTheRootItselfMayBeALink) {
    const ConfinedFolder made = OpenOrFail("x/y/z", ConfinedFolder::Make::Yes);
    EXPECT_EQ(made.Path(), RootText() + "/x/y/z");
    EXPECT_TRUE(fs::is_directory(root.path() / "x" / "y" / "z"));

    // The root is followed as given, so a link standing for the root itself is accepted, and `z`
    // made above is found through it.
    fs::create_directory_symlink(root.path(), outside.path() / "root-link");
    ConfinedFolder::Failure failure;
    const std::optional<ConfinedFolder> viaLink =
        ConfinedFolder::Open((outside.path() / "root-link").string(), "x/y", ConfinedFolder::Make::No, failure);
    ASSERT_TRUE(viaLink) << failure.error;
    EXPECT_EQ(viaLink->TypeOf("z"), S_IFDIR);
}

// The folder's descriptor keeps its work where the folder was when it was
// opened: a link swapped in afterwards redirects nothing.
TEST_F(ConfinedFolderTest, ALinkSwappedInAfterTheOpenRedirectsNothing) {
    // `outside` holds the same names as a/b, so any work done by path after the swap would land
    // there and change the snapshot.
    WriteBytes(root.path() / "a" / "b" / "old" / "file", "inside");
    WriteBytes(outside.path() / "b" / "old" / "file", "outside");
    WriteBytes(outside.path() / "b" / "name", "outside");
    const auto before = FolderTree(outside.path());
    const ConfinedFolder folder = OpenOrFail("a/b", ConfinedFolder::Make::No);

    // The folder is already open at a/b; the path root/a now leads outside, while the opened
    // folder lives on as a.moved/b.
    fs::rename(root.path() / "a", root.path() / "a.moved");
    fs::create_directory_symlink(outside.path(), root.path() / "a");

    EXPECT_TRUE(folder.WriteFile("name", "new"));
    EXPECT_TRUE(folder.RemoveTree("old"));
    EXPECT_EQ(FolderTree(outside.path()), before);
    EXPECT_EQ(ReadBytes(root.path() / "a.moved" / "b" / "name"), "new");
    EXPECT_FALSE(fs::exists(root.path() / "a.moved" / "b" / "old"));
}

TEST_F(ConfinedFolderTest, ALinkAtANameIsReplacedOrRemovedNeverFollowed) {
    WriteBytes(outside.path() / "victim", "keep");
    WriteBytes(root.path() / "source", "copied bytes");
    const ConfinedFolder folder = OpenOrFail("", ConfinedFolder::Make::No);
    // Before each step `f` is set back to a link to outside/victim.
    const auto planted = [&] {
        fs::remove(root.path() / "f");
        fs::create_symlink(outside.path() / "victim", root.path() / "f");
    };

    planted();
    EXPECT_EQ(folder.TypeOf("f"), S_IFLNK);
    EXPECT_FALSE(folder.OpenForReading("f").Valid());
    EXPECT_EQ(errno, ELOOP);
    // A link counts as something standing at the name, so CreateNew refuses it with EEXIST.
    EXPECT_FALSE(folder.CreateNew("f"));
    EXPECT_EQ(errno, EEXIST);

    // WriteFile and CopyFile put a regular file where the link was and leave the victim as it was.
    EXPECT_TRUE(folder.WriteFile("f", "written"));
    EXPECT_EQ(folder.TypeOf("f"), S_IFREG);
    EXPECT_EQ(ReadBytes(root.path() / "f"), "written");

    planted();
    const UniqueFd source(::open((root.path() / "source").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(folder.CopyFile("f", source.Get()));
    EXPECT_EQ(folder.TypeOf("f"), S_IFREG);
    EXPECT_EQ(ReadBytes(root.path() / "f"), "copied bytes");

    planted();
    EXPECT_TRUE(folder.Remove("f"));
    EXPECT_EQ(folder.TypeOf("f"), 0u);
    // Removing a name that is not there still counts as done.
    EXPECT_TRUE(folder.Remove("f"));
    EXPECT_EQ(ReadBytes(outside.path() / "victim"), "keep");
    // No temporary file is left behind.
    EXPECT_EQ(testing_support::FolderNames(root.path()), std::vector<std::string>{"source"});
}

TEST_F(ConfinedFolderTest, ATreeGoesWithItsLinksButNotWhatTheyPointAt) {
    WriteBytes(outside.path() / "dir" / "victim", "keep");
    WriteBytes(outside.path() / "victim", "keep");
    WriteBytes(root.path() / "tree" / "a" / "b" / "file", "x");
    WriteBytes(root.path() / "tree" / ".hidden", "x");
    fs::create_directory_symlink(outside.path() / "dir", root.path() / "tree" / "a" / "dir-link");
    fs::create_symlink(outside.path() / "victim", root.path() / "tree" / "file-link");
    fs::create_directory_symlink(outside.path(), root.path() / "top-link");
    const auto before = FolderTree(outside.path());
    const ConfinedFolder folder = OpenOrFail("", ConfinedFolder::Make::No);

    // Names lists a hidden name too, sorted, and a link by its own name without following it.
    int error = 0;
    EXPECT_EQ(OpenOrFail("tree", ConfinedFolder::Make::No).Names(error),
              (std::vector<std::string>{".hidden", "a", "file-link"}));
    EXPECT_TRUE(folder.RemoveTree("tree"));
    // A link given to RemoveTree is removed as a link: the folder it points at keeps its content.
    EXPECT_TRUE(folder.RemoveTree("top-link"));
    EXPECT_TRUE(folder.RemoveTree("absent"));
    EXPECT_EQ(testing_support::FolderNames(root.path()), std::vector<std::string>{});
    EXPECT_EQ(FolderTree(outside.path()), before);
}

// The temporary copy a save of `name` leaves half written when its process
// is killed before the rename, named as a copy made unnamed and named under
// its lock (`mark` '~') or as one made by name ('-'), after a process that is
// gone; `ageSeconds` since its last write.
std::string CopyOfAKilledSave(const std::string& folder, const std::string& name, char mark, int ageSeconds = 0) {
    // The child exits at once and is reaped, so the copy is named after a process number whose
    // process is gone.
    const pid_t saver = ::fork();
    if (saver == 0) ::_exit(0);
    ::waitpid(saver, nullptr, 0);
    // For example ".registry.xml.4242~0": a dot, the target's name, a dot, the process number, the
    // mark and a trailing digit.
    const std::string copy = "." + name + "." + std::to_string(saver) + mark + "0";
    WriteBytes(folder + "/" + copy, "<registry><key");
    if (ageSeconds > 0) {
        // UTIME_OMIT keeps the access time; only the modification time is set back by
        // `ageSeconds`.
        timespec times[2] = {{0, UTIME_OMIT}, {}};
        ::clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= ageSeconds;
        EXPECT_EQ(::utimensat(AT_FDCWD, (folder + "/" + copy).c_str(), times, 0), 0);
    }
    return copy;
}

// A save removes the copies that killed saves of the same file left, and only
// those whose saver cannot be running: unlocked and named only under the
// lock, or made by name and untouched for over a minute. A copy made by name
// a moment ago may be a save in another process space that has not locked it
// yet, whatever its process number says here; a locked copy, one of another
// file, or a name of another form stays.
TEST_F(ConfinedFolderTest, ASaveRemovesOnlyTheCopiesWhoseSaverCannotBeRunning) {
    const ConfinedFolder folder = OpenOrFail("", ConfinedFolder::Make::No);
    // Two unlocked '~' copies and a '-' copy just over a minute old must be swept.
    const std::vector<std::string> gone = {
        CopyOfAKilledSave(RootText(), "registry.xml", '~'),
        CopyOfAKilledSave(RootText(), "registry.xml", '~'),
        CopyOfAKilledSave(RootText(), "registry.xml", '-', 61),
    };
    const std::string locked = CopyOfAKilledSave(RootText(), "registry.xml", '~');
    const std::string lockedByName = CopyOfAKilledSave(RootText(), "registry.xml", '-', 3600);
    // Fresh '-' copies and one 50 seconds old are under the minute; a copy of config.xml belongs
    // to another target; the last four names lack a process number, the mark, the trailing digit
    // or use another mark.
    const std::vector<std::string> kept = {
        CopyOfAKilledSave(RootText(), "registry.xml", '-'),
        CopyOfAKilledSave(RootText(), "registry.xml", '-', 50),
        CopyOfAKilledSave(RootText(), "config.xml", '~'),
        locked,
        lockedByName,
        ".registry.xml.1",
        ".registry.xml.x~0",
        ".registry.xml.1~",
        ".registry.xml.1+0",
    };
    std::vector<UniqueFd> held;
    // flock locks belong to an open file description, so these descriptors, held by this process,
    // stand for a saver elsewhere: the sweep cannot take their lock and must keep them.
    for (const std::string& name : {locked, lockedByName}) {
        held.emplace_back(::openat(folder.Fd(), name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back().Get(), LOCK_EX), 0) << "a saver in another process space holds " << name;
    }
    for (const std::string& name : kept) {
        // The names of other forms are not made by CopyOfAKilledSave, so they are written here.
        if (!fs::exists(root.path() / name)) WriteBytes(root.path() / name, "kept");
    }
    ASSERT_TRUE(folder.WriteFile("registry.xml", "<registry/>"));
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists(root.path() / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(root.path() / name)) << name;
    EXPECT_EQ(ReadBytes(root.path() / "registry.xml"), "<registry/>");
    // Closing the descriptors releases both locks, so the next save sweeps both copies, even the
    // '~' one that is fresh.
    held.clear();
    ASSERT_TRUE(folder.WriteFile("registry.xml", "<registry/>"));
    EXPECT_FALSE(fs::exists(root.path() / locked)) << "gone once no saver holds it";
    EXPECT_FALSE(fs::exists(root.path() / lockedByName)) << "gone once no saver holds it";
}

// A new copy is an empty file of this user with the folder's file mode, held
// by its maker under a hidden name beside its target, and swept once no one
// holds it; two names exchange in one step; a mode is never set through a link.
TEST_F(ConfinedFolderTest, ANewCopyIsTheMakersAndHeldAndNamesExchangeAndModesSkipLinks) {
    const struct {
        const char* name;
        ConfinedFolder::Access access;
        mode_t mode;
    } cases[] = {
        {"private", ConfinedFolder::Access::Private, 0600},
        {"shared", ConfinedFolder::Access::Shared, 0644},
    };
    // Each access is checked for the mode its new copies get: 0600 in a private folder, 0644 in a
    // shared one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() / "a");
        ConfinedFolder::Failure failure;
        const std::optional<ConfinedFolder> folder =
            ConfinedFolder::Open(RootText(), "a", ConfinedFolder::Make::Yes, failure, c.access);
        ASSERT_TRUE(folder) << failure.path;
        WriteBytes(root.path() / "a" / "file.lock", "old");
        std::string name;
        UniqueFd copy = folder->NewCopy("file.lock", name);
        ASSERT_TRUE(copy.Valid());
        EXPECT_EQ(name.rfind(".file.lock.", 0), 0u) << name;
        struct stat made {};
        ASSERT_EQ(::lstat((root.path() / "a" / name).c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_mode & 07777, c.mode);
        EXPECT_EQ(made.st_uid, ::geteuid());
        EXPECT_EQ(made.st_size, 0);
        const UniqueFd other(::open((root.path() / "a" / name).c_str(), O_RDONLY | O_CLOEXEC));
        // A second open of the copy cannot take an exclusive lock without waiting while its maker
        // holds the descriptor.
        EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0) << "held by its maker";

        // After the exchange the copy's name leads to the old content and file.lock to the empty
        // copy.
        ASSERT_TRUE(folder->Exchange(name, "file.lock"));
        EXPECT_EQ(ReadBytes(root.path() / "a" / name), "old");
        EXPECT_EQ(ReadBytes(root.path() / "a" / "file.lock"), "");
        errno = 0;
        EXPECT_FALSE(folder->Exchange("missing", "file.lock"));
        EXPECT_EQ(errno, ENOENT);

        // Once the descriptor is closed, the next NewCopy sweeps the older copy's name, leaving
        // only the new copy and file.lock, the hidden name sorting first.
        copy.Reset();
        std::string next;
        UniqueFd nextCopy = folder->NewCopy("file.lock", next);
        ASSERT_TRUE(nextCopy.Valid());
        EXPECT_EQ(testing_support::FolderNames(root.path() / "a"), (std::vector<std::string>{next, "file.lock"}))
            << "a copy no one holds any more is swept";
        ASSERT_TRUE(folder->Remove(next));

        fs::create_symlink(root.path() / "a" / "file.lock", root.path() / "a" / "link");
        // SetMode refuses a link, and the file it points at keeps its mode.
        EXPECT_FALSE(folder->SetMode("link", 0));
        EXPECT_EQ(testing_support::PermissionBits(root.path() / "a" / "file.lock"), c.mode);
        EXPECT_TRUE(folder->SetMode("file.lock", 0640));
        EXPECT_EQ(testing_support::PermissionBits(root.path() / "a" / "file.lock"), 0640u);
        ASSERT_TRUE(folder->Rename("file.lock", "renamed"));
        EXPECT_EQ(testing_support::FolderNames(root.path() / "a"), (std::vector<std::string>{"link", "renamed"}));
    }
}

}  // namespace
}  // namespace platform
