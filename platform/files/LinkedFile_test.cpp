/*
 * Tests FollowOwnLink against real links in a temporary folder. For each case the settings and dot
 * folders are removed and rebuilt by SetUp, and the case's `place` puts a link, a file or a
 * changed owner or mode at or behind settings/config.xml. Follow then opens settings as a private
 * ConfinedFolder and asks FollowOwnLink for "config.xml". A case either expects the followed path
 * and the text "own" read through the returned descriptor, or no file and its refusal line word
 * for word. Cases that need another owner are added only when the test can act as another user;
 * otherwise a link into /etc checks a folder of root's.
 */
#include "platform/files/LinkedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/RegularFile.h"
#include "testing/FileTree.h"
#include "testing/OtherUsers.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::WriteBytes;

// A settings folder of the user's with a link "config.xml" in it, and the
// user's own file dot/config.xml (0600 in a 0700 folder) it may lead to.
class LinkedFileTest : public ::testing::Test {
protected:
    // Also called inside the test's loop after both folders are removed, so it must build the
    // whole starting state from nothing.
    void SetUp() override {
        fs::create_directory(Settings());
        WriteBytes(Dot() / "config.xml", "own");
        // Folders at 0700 and the file at 0600 pass every owner and mode check, so each case can
        // loosen exactly one thing and be refused for that alone.
        for (const fs::path& folder : {Settings(), Dot()}) ::chmod(folder.c_str(), 0700);
        ::chmod((Dot() / "config.xml").c_str(), 0600);
    }

    fs::path Settings() const { return dir_.path() / "settings"; }
    fs::path Dot() const { return dir_.path() / "dot"; }
    // Kept as a string because it is also written into expected lines, such as the refusal of a
    // link of another user.
    std::string Link() const { return (Settings() / "config.xml").string(); }

    // `followed` is true only when FollowOwnLink returned a file; otherwise `why` holds the
    // refusal it wrote.
    struct Followed {
        bool followed = false;
        std::string why;
        std::string path;  // of the file followed to
        std::string text;  // read from its open descriptor
    };
    Followed Follow() const {
        // Opened with Make::No, since SetUp has made settings already; a failure here is a broken
        // setup, reported with the failing path.
        ConfinedFolder::Failure failure;
        const std::optional<ConfinedFolder> folder =
            ConfinedFolder::Open(Settings().string(), "", ConfinedFolder::Make::No, failure,
                                 ConfinedFolder::Access::Private);
        EXPECT_TRUE(folder) << failure.path;
        // An empty Followed (not followed, no reason) makes the case fail on its expected outcome
        // as well.
        if (!folder) return {};
        Followed result;
        // The name is looked up relative to the opened folder's descriptor, not as a path.
        const std::optional<LinkedFile> linked = FollowOwnLink(*folder, "config.xml", result.why);
        result.followed = linked.has_value();
        if (linked) {
            result.path = linked->Path();
            // 1024 bytes is only a cap; the file written in SetUp holds three.
            EXPECT_TRUE(ReadRegularFile(linked->file.Get(), 1024, result.text));
        }
        return result;
    }

    testing_support::TempDir dir_;
};

// A link of the user's is followed, through more links and relative names, to
// a regular file of the user's in a folder of the user's that no one else
// may write; anything else is refused with what is at fault.
TEST_F(LinkedFileTest, ALinkIsFollowedOnlyToTheUsersOwnFileInTheUsersOwnFolder) {
    const std::string dot = Dot().string();
    const uid_t other = testing_support::OtherUser();
    // Giving a file or link to another user needs privilege, so the cases that do so are added
    // only when this is true.
    const bool root = testing_support::CanActAsOtherUser();
    struct Case {
        const char* what;
        std::function<void()> place;
        // Compared against `why` word for word; a case with a reason also expects `followed` to be
        // false.
        std::string why;  // empty: followed to dot/config.xml
        // For the relative link the expected path is the settings folder joined with the link's
        // text, unnormalised, e.g. settings/../dot/config.xml.
        std::string path = "";  // the path it is followed to, when not dot/config.xml as named
    };
    std::vector<Case> cases = {
        {"an absolute link", [&] { fs::create_symlink(Dot() / "config.xml", Link()); }, ""},
        {"a relative link", [&] { fs::create_symlink("../dot/config.xml", Link()); }, "",
         Settings().string() + "/../dot/config.xml"},
        {"a link to a link",
         [&] {
             // The relative target is read from dot, where the link lies, so middle leads to
             // dot/config.xml and the chain ends at the user's file.
             fs::create_symlink("config.xml", Dot() / "middle");
             fs::create_symlink(Dot() / "middle", Link());
         },
         ""},
        {"a link that leads nowhere", [&] { fs::create_symlink(Dot() / "absent.xml", Link()); },
         dot + "/absent.xml does not exist"},
        {"a link into a folder that is not there", [&] { fs::create_symlink(Dot() / "none" / "config.xml", Link()); },
         dot + "/none/config.xml does not exist"},
        {"a link to a folder", [&] { fs::create_symlink(Dot(), Link()); }, dot + " is a folder"},
        {"a link that names no file", [&] { fs::create_symlink(dot + "/..", Link()); }, dot + "/.. names no file"},
        {"a link to a pipe",
         [&] {
             ::mkfifo((Dot() / "pipe").c_str(), 0600);
             // A fifo passes the existence and folder checks, so the case shows that only a
             // regular file is accepted.
             fs::create_symlink(Dot() / "pipe", Link());
         },
         dot + "/pipe is not a regular file"},
        {"links that lead round",
         [&] {
             // a and b lead to each other; the expected line names dot/b with the system's text
             // for too many levels of links.
             fs::create_symlink(Dot() / "b", Dot() / "a");
             fs::create_symlink(Dot() / "a", Dot() / "b");
             fs::create_symlink(Dot() / "a", Link());
         },
         dot + "/b: Too many levels of symbolic links"},
        {"a file others may write",
         [&] {
             ::chmod((Dot() / "config.xml").c_str(), 0666);
             // 0666 sets the group and other write bits on the file itself, which is refused even
             // though its folder is private.
             fs::create_symlink(Dot() / "config.xml", Link());
         },
         dot + "/config.xml may be written by other users"},
        {"a folder others may write",
         [&] {
             ::chmod(Dot().c_str(), 0777);
             // A folder refusal carries the trailing ": nothing is written there", unlike the file
             // and link refusals above.
             fs::create_symlink(Dot() / "config.xml", Link());
         },
         "the folder " + dot + " may be written by other users: nothing is written there"},
    };
    if (root) {
        const std::string uid = std::to_string(other);
        cases.push_back({"a file of another user",
                         [&] {
                             // An ASSERT in a lambda returns only from the lambda; the case then
                             // goes on and fails on its outcome.
                             ASSERT_EQ(::chown((Dot() / "config.xml").c_str(), other, other), 0);
                             fs::create_symlink(Dot() / "config.xml", Link());
                         },
                         dot + "/config.xml belongs to uid " + uid});
        cases.push_back({"a folder of another user",
                         [&] {
                             ASSERT_EQ(::chown(Dot().c_str(), other, other), 0);
                             fs::create_symlink(Dot() / "config.xml", Link());
                         },
                         "the folder " + dot + " belongs to uid " + uid + ": nothing is written there"});
        cases.push_back({"a folder in a folder of another user",
                         [&] {
                             // mine is the user's and 0700; only the folder holding it changes
                             // owner, so the refusal must name dot as the place it lies in.
                             fs::create_directories(Dot() / "mine");
                             WriteBytes(Dot() / "mine" / "config.xml", "own");
                             ::chmod(Dot().c_str(), 0755);
                             ::chmod((Dot() / "mine").c_str(), 0700);
                             ASSERT_EQ(::chown(Dot().c_str(), other, other), 0);
                             fs::create_symlink(Dot() / "mine" / "config.xml", Link());
                         },
                         "the folder " + dot + "/mine lies in " + dot + ", which belongs to uid " + uid +
                             ": nothing is written there"});
        cases.push_back({"a link of another user",
                         [&] {
                             fs::create_symlink(Dot() / "config.xml", Link());
                             // lchown gives the link itself to the other user and leaves
                             // config.xml the user's, so only the link's owner is at fault.
                             ASSERT_EQ(::lchown(Link().c_str(), other, other), 0);
                         },
                         "the link " + Link() + " belongs to uid " + uid});
    } else {
        // A file of root's, in a folder of root's.
        cases.push_back({"a file of root's", [&] { fs::create_symlink("/etc/hostname", Link()); },
                         "the folder /etc belongs to uid 0: nothing is written there"});
    }
    // Added in both branches: a regular file at the link's name is refused, so the named entry
    // must itself be a link.
    cases.push_back({"a file, not a link", [&] { WriteBytes(Link(), "plain"); }, Link() + " is not a link"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from fresh folders, so links, the fifo, changed modes or owners left
        // by an earlier case cannot leak into the next.
        fs::remove_all(Dot());
        fs::remove_all(Settings());
        SetUp();
        c.place();
        const Followed result = Follow();
        // A case is followed exactly when it names no reason.
        EXPECT_EQ(result.followed, c.why.empty());
        EXPECT_EQ(result.why, c.why);
        if (c.why.empty()) {
            // Most successful cases lead to dot/config.xml as named; only the relative link gives
            // its own expected path.
            const std::string path = c.path.empty() ? dot + "/config.xml" : c.path;
            EXPECT_EQ(result.path, path);
            // Reading "own" through the returned descriptor shows the opened file is the one the
            // path names.
            EXPECT_EQ(result.text, "own");
        }
    }
}

}  // namespace
}  // namespace platform
