// The installed panel run by a user whose login autostart entry is not a
// plain file of theirs: a pipe, another user's link to the user's own shell
// settings, an entry another user left open to all. The windowed panel reads
// the entry when its window opens: it starts, shows its window, quits on a
// second start's "/q", and nothing the entry points at changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/XDisplayHandle.h"
#include "testing/AsOtherUser.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/PrivateXServer.h"
#include "testing/ScopedVariable.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace panel_autostart {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadBytes;

const uid_t kUser = testing_support::OtherUser();
// The other user, who planted what stands at the entry's name.
const uid_t kPlanter = testing_support::OtherUser(1);

struct Planted {
    const char* name;
    std::function<void(const std::string& entry, const std::string& home)> plant;
};

struct Status {
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const Status&) const = default;
};

Status StatusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {status.st_mode, status.st_uid};
}

class PanelAutostartEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system_.InstallError(), "");
        const auto command = testing_support::AsUser(kUser, {system_.OnPath("panel"), {}});
        if (!command) GTEST_SKIP() << "running a program as another user needs root and setpriv";
        if (server_.Name().empty()) GTEST_SKIP() << "no Xvfb to show the panel's window on";
        command_ = *command;
        environment_ = system_.PrepareOtherUsersRun(Home());
        environment_["DISPLAY"] = server_.Name();
        environment_["XAUTHORITY"] = "";
    }

    std::string Home() const { return system_.Folder() + "home"; }
    std::string Entry() const { return Home() + "/.config/autostart/Gestara.desktop"; }

    // A fresh home of the user's with the shell settings and the autostart folder.
    void MakeHome() const {
        fs::remove_all(Home());
        for (const std::string& folder : {Home(), Home() + "/.config", Home() + "/.config/autostart"}) {
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
        }
        ::chmod(Home().c_str(), 0700);
        ::chmod((Home() + "/.config").c_str(), 0700);
        ::chmod((Home() + "/.config/autostart").c_str(), 0755);
        testing_support::WriteBytes(Home() + "/.bashrc", "the user's own shell settings\n");
        ASSERT_EQ(::chown((Home() + "/.bashrc").c_str(), kUser, kUser), 0);
    }

    testing_support::ChildOptions Panel(std::vector<std::string> args, const std::string& errors) const {
        testing_support::ChildOptions options;
        options.program = command_.program;
        options.args = command_.args;
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.environment = environment_;
        options.stderrPath = system_.Folder() + errors;
        return options;
    }

    InstalledSystem system_{{8192, 24576}};
    testing_support::PrivateXServer server_;
    testing_support::CommandLine command_;
    std::map<std::string, std::string> environment_;
};

TEST_F(PanelAutostartEntryTest, ThePanelStartsAndQuitsWhateverStandsAtTheEntryAndChangesNothingBehindIt) {
    const std::vector<Planted> entries = {
        {"a pipe",
         [](const std::string& entry, const std::string&) {
             ASSERT_EQ(::mkfifo(entry.c_str(), 0666), 0);
             ASSERT_EQ(::chown(entry.c_str(), kUser, kUser), 0);
         }},
        {"another user's link to the user's shell settings",
         [](const std::string& entry, const std::string& home) {
             fs::create_symlink(home + "/.bashrc", entry);
             ASSERT_EQ(::lchown(entry.c_str(), kPlanter, kPlanter), 0);
         }},
        {"another user's entry open to all",
         [](const std::string& entry, const std::string&) {
             testing_support::WriteBytes(entry, "[Desktop Entry]\nType=Application\nExec=\"/tmp/x\" /s\n");
             ASSERT_EQ(::chmod(entry.c_str(), 0666), 0);
             ASSERT_EQ(::chown(entry.c_str(), kPlanter, kPlanter), 0);
         }},
    };
    const testing_support::ScopedVariable display("DISPLAY", server_.Name());
    // Held, so that the server never loses its last client and starts over
    // while the panel connects.
    const platform::XDisplayHandle held = platform::OpenXDisplay();
    ASSERT_TRUE(held);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        MakeHome();
        entry.plant(Entry(), Home());
        const Status planted = StatusOf(Entry());

        testing_support::ChildProcess panel(Panel({}, "panel.err"));
        ASSERT_TRUE(panel.Started());
        EXPECT_TRUE(testing_support::WaitUntil(
            [&] {
                return ShowsWindow(panel.Pid(), "Korvex Gestara") ||
                       ShowsWindow(panel.Pid(), "Korvex Gestara (Device Disconnected)");
            },
            60s))
            << "the window opened after the entry was read" << ReadBytes(system_.Folder() + "panel.err");
        testing_support::ChildProcess quit(Panel({"/q"}, "quit.err"));
        ASSERT_TRUE(quit.Started());
        EXPECT_EQ(quit.WaitExit(30s), 0) << ReadBytes(system_.Folder() + "quit.err");
        EXPECT_EQ(panel.WaitExit(30s), 0) << ReadBytes(system_.Folder() + "panel.err");

        EXPECT_EQ(ReadBytes(Home() + "/.bashrc"), "the user's own shell settings\n");
        EXPECT_TRUE(StatusOf(Entry()) == planted) << "the entry is not written without the user's word";
    }
}

}  // namespace
}  // namespace panel_autostart
}  // namespace korvex_system
