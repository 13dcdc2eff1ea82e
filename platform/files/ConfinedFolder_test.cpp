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

    ConfinedFolder OpenOrFail(std::string_view relative, ConfinedFolder::Make make) {
        ConfinedFolder::Failure failure;
        std::optional<ConfinedFolder> folder = ConfinedFolder::Open(RootText(), relative, make, failure);
        if (!folder) throw std::runtime_error(failure.path + ": " + std::to_string(failure.error));
        return std::move(*folder);
    }

    testing_support::TempDir root;
    testing_support::TempDir outside;
};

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
        fs::remove_all(root.path() / "a");
        fs::create_directories((root.path() / c.link).parent_path());
        fs::create_directory_symlink(c.target, root.path() / c.link);
        for (const auto make : {ConfinedFolder::Make::No, ConfinedFolder::Make::Yes}) {
            ConfinedFolder::Failure failure;
            EXPECT_FALSE(ConfinedFolder::Open(RootText(), "a/b/c/d", make, failure));
            EXPECT_EQ(failure.error, ELOOP);
            EXPECT_EQ(failure.path, RootText() + "/" + c.link);
        }
        EXPECT_EQ(FolderTree(outside.path()), before);
    }
}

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
    EXPECT_FALSE(ConfinedFolder::Open(RootText() + "/missing", "", ConfinedFolder::Make::Yes, failure));
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_FALSE(fs::exists(root.path() / "missing"));
}

TEST_F(ConfinedFolderTest, MissingPartsAreMadeAndTheRootItselfMayBeALink) {
    const ConfinedFolder made = OpenOrFail("x/y/z", ConfinedFolder::Make::Yes);
    EXPECT_EQ(made.Path(), RootText() + "/x/y/z");
    EXPECT_TRUE(fs::is_directory(root.path() / "x" / "y" / "z"));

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
    WriteBytes(root.path() / "a" / "b" / "old" / "file", "inside");
    WriteBytes(outside.path() / "b" / "old" / "file", "outside");
    WriteBytes(outside.path() / "b" / "name", "outside");
    const auto before = FolderTree(outside.path());
    const ConfinedFolder folder = OpenOrFail("a/b", ConfinedFolder::Make::No);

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
    const auto planted = [&] {
        fs::remove(root.path() / "f");
        fs::create_symlink(outside.path() / "victim", root.path() / "f");
    };

    planted();
    EXPECT_EQ(folder.TypeOf("f"), S_IFLNK);
    EXPECT_FALSE(folder.OpenForReading("f").Valid());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(folder.CreateNew("f"));
    EXPECT_EQ(errno, EEXIST);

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

    int error = 0;
    EXPECT_EQ(OpenOrFail("tree", ConfinedFolder::Make::No).Names(error),
              (std::vector<std::string>{".hidden", "a", "file-link"}));
    EXPECT_TRUE(folder.RemoveTree("tree"));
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
    const pid_t saver = ::fork();
    if (saver == 0) ::_exit(0);
    ::waitpid(saver, nullptr, 0);
    const std::string copy = "." + name + "." + std::to_string(saver) + mark + "0";
    WriteBytes(folder + "/" + copy, "<registry><key");
    if (ageSeconds > 0) {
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
    const std::vector<std::string> gone = {
        CopyOfAKilledSave(RootText(), "registry.xml", '~'),
        CopyOfAKilledSave(RootText(), "registry.xml", '~'),
        CopyOfAKilledSave(RootText(), "registry.xml", '-', 61),
    };
    const std::string locked = CopyOfAKilledSave(RootText(), "registry.xml", '~');
    const std::string lockedByName = CopyOfAKilledSave(RootText(), "registry.xml", '-', 3600);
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
    for (const std::string& name : {locked, lockedByName}) {
        held.emplace_back(::openat(folder.Fd(), name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back().Get(), LOCK_EX), 0) << "a saver in another process space holds " << name;
    }
    for (const std::string& name : kept) {
        if (!fs::exists(root.path() / name)) WriteBytes(root.path() / name, "kept");
    }
    ASSERT_TRUE(folder.WriteFile("registry.xml", "<registry/>"));
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists(root.path() / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(root.path() / name)) << name;
    EXPECT_EQ(ReadBytes(root.path() / "registry.xml"), "<registry/>");
    held.clear();
    ASSERT_TRUE(folder.WriteFile("registry.xml", "<registry/>"));
    EXPECT_FALSE(fs::exists(root.path() / locked)) << "gone once no saver holds it";
    EXPECT_FALSE(fs::exists(root.path() / lockedByName)) << "gone once no saver holds it";
}

// A file renewed is a new empty file of this user and the folder's file mode,
// and the descriptor someone kept of the old one reaches a file without a
// name; a file that is no longer the one seen is left as it stands.
TEST_F(ConfinedFolderTest, ARenewedFileIsNewAndTheUsersAndOnlyTheFileSeenIsRenewed) {
    enum class Since { Kept, ReplacedByAnother, Removed };
    const struct {
        const char* name;
        ConfinedFolder::Access access;
        Since since;
        mode_t mode;  // of the file at the name afterwards
    } cases[] = {
        {"private", ConfinedFolder::Access::Private, Since::Kept, 0600},
        {"shared", ConfinedFolder::Access::Shared, Since::Kept, 0644},
        {"renewed by another first", ConfinedFolder::Access::Private, Since::ReplacedByAnother, 0640},
        {"removed", ConfinedFolder::Access::Private, Since::Removed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() / "a");
        ConfinedFolder::Failure failure;
        const std::optional<ConfinedFolder> folder =
            ConfinedFolder::Open(RootText(), "a", ConfinedFolder::Make::Yes, failure, c.access);
        ASSERT_TRUE(folder) << failure.path;
        const fs::path file = root.path() / "a" / "file.lock";
        WriteBytes(file, "old");
        ::chmod(file.c_str(), 0666);
        const UniqueFd kept(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat seen {};
        ASSERT_EQ(::fstat(kept.Get(), &seen), 0);
        if (c.since == Since::ReplacedByAnother) {
            WriteBytes(root.path() / "a" / "theirs", "another renewal");
            ::chmod((root.path() / "a" / "theirs").c_str(), 0640);
            fs::rename(root.path() / "a" / "theirs", file);
        } else if (c.since == Since::Removed) {
            fs::remove(file);
        }
        const std::string before = c.since == Since::Removed ? "" : ReadBytes(file);

        EXPECT_TRUE(folder->Renew("file.lock", seen));
        if (c.since == Since::Removed) {
            EXPECT_EQ(testing_support::FolderNames(root.path() / "a"), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(testing_support::FolderNames(root.path() / "a"), std::vector<std::string>{"file.lock"});
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        if (c.since == Since::ReplacedByAnother) {
            EXPECT_EQ(ReadBytes(file), before);
            continue;
        }
        EXPECT_NE(now.st_ino, seen.st_ino);
        EXPECT_EQ(now.st_uid, ::geteuid());
        EXPECT_EQ(now.st_size, 0);
        struct stat old {};
        ASSERT_EQ(::fstat(kept.Get(), &old), 0);
        EXPECT_EQ(old.st_nlink, 0u);
    }
}

}  // namespace
}  // namespace platform
