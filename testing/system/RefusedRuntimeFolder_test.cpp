// A runtime folder that is not the user's own (another user made it first,
// or others may enter it), one named in another user's folder or through
// their link (which they could move away under running programs), a session
// folder ($XDG_RUNTIME_DIR) that is not fit to hold it, or a base folder
// others may write (a shared scratch folder like /tmp, for the settings or
// the state) is refused by every installed program: each names it on
// standard error in one line, with logging off as shipped, and ends instead
// of going on as if it were alone; nothing is made in the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/UserSockets.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;

enum class Refusal {
    OpenMode,
    OtherOwner,
    InOtherUsersFolder,
    ThroughOtherUsersLink,
    SquattedFallback,
    SessionOfOtherUser,
    SessionGroupMayWrite,
    SharedStateBase,
    SharedConfigBase,
};

struct RefusalCase {
    const char* name;
    Refusal refusal;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedRuntimeFolderTest : public ::testing::TestWithParam<RefusalCase> {
protected:
    static void SetUpTestSuite() { system_ = new InstalledSystem({8192, 24576}); }
    static void TearDownTestSuite() {
        delete system_;
        system_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(system_->InstallError(), "");
        const Refusal refusal = GetParam().refusal;
        const bool ownFolder = refusal == Refusal::OpenMode || refusal == Refusal::SessionGroupMayWrite;
        if (!ownFolder && !testing_support::CanActAsOtherUser()) {
            GTEST_SKIP() << "needs root to give a folder to another user";
        }
        environment_ = system_->Environment();
        environment_["DISPLAY"] = "";
        environment_["XDG_RUNTIME_DIR"] = "";
        if (refusal == Refusal::SessionOfOtherUser || refusal == Refusal::SessionGroupMayWrite) {
            // The session's folder is not fit to hold the runtime folder.
            environment_["KORVEX_RUNTIME_DIR"] = "";
            folder_ = dir_.str() + "session";
            environment_["XDG_RUNTIME_DIR"] = folder_;
            std::filesystem::create_directories(folder_);
            if (refusal == Refusal::SessionOfOtherUser) {
                ::chmod(folder_.c_str(), 01777);
                ASSERT_EQ(::chown(folder_.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
                reason_ = folder_ + " (XDG_RUNTIME_DIR) is not a folder of this user (it belongs to uid " +
                          std::to_string(testing_support::OtherUser()) + ")";
            } else {
                ::chmod(folder_.c_str(), 0770);
                reason_ = folder_ + " (XDG_RUNTIME_DIR) may be written by other users (it is mode 0770)";
            }
            return;
        }
        if (refusal == Refusal::SharedStateBase || refusal == Refusal::SharedConfigBase) {
            // A shared scratch folder as the base; in the state base another
            // user made the system's folder first, as the fallback runtime
            // folder's parent.
            const bool state = refusal == Refusal::SharedStateBase;
            const std::string shared = dir_.str() + "shared";
            std::filesystem::create_directories(shared);
            ::chmod(shared.c_str(), 01777);
            environment_[state ? "XDG_STATE_HOME" : "XDG_CONFIG_HOME"] = shared;
            if (state) environment_["KORVEX_RUNTIME_DIR"] = "";
            folder_ = shared + "/korvex";
            std::filesystem::create_directory(folder_);
            ::chmod(folder_.c_str(), 0777);
            ASSERT_EQ(::chown(folder_.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
            reason_ = "the base folder " + shared + " may be written by other users: nothing is written there";
            return;
        }
        if (refusal == Refusal::InOtherUsersFolder || refusal == Refusal::ThroughOtherUsersLink) {
            // The folder named lies in a folder of another user open to all,
            // or is reached through their link to a folder of the user's.
            const std::string other = std::to_string(testing_support::OtherUser());
            const bool link = refusal == Refusal::ThroughOtherUsersLink;
            folder_ = dir_.str() + (link ? "mine" : "theirs");
            std::filesystem::create_directory(folder_);
            if (link) {
                ::chmod(folder_.c_str(), 0700);
                std::filesystem::create_directory_symlink(folder_, dir_.str() + "link");
                ASSERT_EQ(::lchown((dir_.str() + "link").c_str(), testing_support::OtherUser(),
                                   testing_support::OtherUser()),
                          0);
            } else {
                ::chmod(folder_.c_str(), 0777);
                ASSERT_EQ(::chown(folder_.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
            }
            const std::string named = dir_.str() + (link ? "link" : "theirs") + "/run";
            environment_["KORVEX_RUNTIME_DIR"] = named;
            reason_ = "the runtime folder (KORVEX_RUNTIME_DIR) " + named +
                      (link ? " is reached through the link " + dir_.str() + "link"
                            : " lies in " + folder_) +
                      ", which belongs to uid " + other + ": nothing is written there";
            return;
        }
        if (refusal == Refusal::SquattedFallback) {
            // No session folder: the programs take the folder under the state
            // folder, which another user made first.
            environment_["KORVEX_RUNTIME_DIR"] = "";
            environment_["XDG_STATE_HOME"] = dir_.str() + "state";
            folder_ = dir_.str() + "state/korvex/runtime";
        } else {
            folder_ = dir_.str() + "run";
            environment_["KORVEX_RUNTIME_DIR"] = folder_;
        }
        std::filesystem::create_directories(folder_);
        if (refusal == Refusal::OpenMode) {
            ::chmod(folder_.c_str(), 0755);
            reason_ = folder_ + " may be entered by other users (mode must be 0700, it is 0755)";
        } else {
            ::chmod(folder_.c_str(), 0700);
            ASSERT_EQ(::chown(folder_.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
            const std::string other = std::to_string(testing_support::OtherUser());
            // The folder KORVEX_RUNTIME_DIR names is walked to as a base is, and refused in a base's words.
            reason_ = refusal == Refusal::OtherOwner
                          ? "the runtime folder (KORVEX_RUNTIME_DIR) " + folder_ + " belongs to uid " + other +
                                ": nothing is written there"
                          : folder_ + " is not a folder of this user (it belongs to uid " + other + ")";
        }
    }

    static InstalledSystem* system_;
    testing_support::TempDir dir_;
    std::map<std::string, std::string> environment_;
    std::string folder_;
    std::string reason_;
};

InstalledSystem* RefusedRuntimeFolderTest::system_ = nullptr;

TEST_P(RefusedRuntimeFolderTest, EveryProgramSaysWhyInOneLineAndEnds) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
    } runs[] = {
        {"console", {}, 255},
        {"panel", {}, 1},
        {"panel", {"/q"}, 1},
        {"Scopewell", {}, 1},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.program) + (run.args.empty() ? "" : " " + run.args.front()));
        testing_support::ChildOptions options;
        options.program = system_->OnPath(run.program);
        options.args = run.args;
        options.environment = environment_;
        options.stderrPath = dir_.str() + "stderr";
        testing_support::ChildProcess child(options);
        ASSERT_TRUE(child.Started());
        EXPECT_EQ(child.WaitExit(30s), run.status);
        EXPECT_EQ(ReadBytes(dir_.str() + "stderr"), std::string(run.program) + ": cannot run: " + reason_ + "\n");
    }
    EXPECT_EQ(testing_support::FolderNames(folder_), std::vector<std::string>{}) << "nothing made in the folder";
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedRuntimeFolderTest,
                         ::testing::Values(RefusalCase{"OpenMode", Refusal::OpenMode},
                                           RefusalCase{"OtherOwner", Refusal::OtherOwner},
                                           RefusalCase{"InOtherUsersFolder", Refusal::InOtherUsersFolder},
                                           RefusalCase{"ThroughOtherUsersLink", Refusal::ThroughOtherUsersLink},
                                           RefusalCase{"SquattedFallback", Refusal::SquattedFallback},
                                           RefusalCase{"SessionOfOtherUser", Refusal::SessionOfOtherUser},
                                           RefusalCase{"SessionGroupMayWrite", Refusal::SessionGroupMayWrite},
                                           RefusalCase{"SharedStateBase", Refusal::SharedStateBase},
                                           RefusalCase{"SharedConfigBase", Refusal::SharedConfigBase}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex_system
