// The installed service run by a user who cannot write the program folder
// (root's, as an installed one is), with a home of their own and no session
// folder, or with a settings base deeper than a path may be: what the user
// saves lands in the user's own settings, is there in the next run, and the
// shipped settings stay as shipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "testing/AsOtherUser.h"
#include "testing/DeepFolder.h"
#include "testing/FileTree.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using namespace KX_MT_Service::core_testing;
using testing_support::ReadBytes;

const uid_t kUser = testing_support::OtherUser();
constexpr std::size_t kRecordAt = 9;  // after "GetParam" and its NUL
constexpr std::size_t kDataSwitch = 8;
constexpr std::size_t kRecordSize = 96;

struct Status {
    uid_t owner = 0;
    unsigned mode = 0;
};

std::optional<Status> StatusOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Status{status.st_uid, static_cast<unsigned>(status.st_mode & 07777)};
}

// The service's answer `status` to the request `name`.
Bytes Answer(const std::string& name, std::int32_t status) {
    Bytes reply = Named(name);
    PutInt(reply, status);
    return reply;
}

// The settings record the service reports now.
std::optional<Bytes> Record(ConsoleProcess& console) {
    if (!console.Send(Named("GetParam"))) return std::nullopt;
    const auto reply = console.ReceiveNamed("GetParam");
    if (!reply || reply->size() < kRecordAt + kRecordSize) return std::nullopt;
    return Bytes(reply->begin() + kRecordAt, reply->begin() + kRecordAt + kRecordSize);
}

// Saves `record`; true when the service answers that it saved it and read it back.
bool Save(ConsoleProcess& console, const Bytes& record) {
    Bytes message = Named("SetParam");
    message.insert(message.end(), record.begin(), record.end());
    return console.Send(message) && console.ReceiveNamed("SetParam") == Answer("SetParam", 0);
}

class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system_.InstallError(), "");
        const auto command = testing_support::AsUser(kUser, {system_.OnPath("console"), {}});
        if (!command) GTEST_SKIP() << "running a program as another user needs root and setpriv";
        command_ = *command;
        // The user reaches the installed programs and owns a home; the program
        // folder stays root's. No frame while the service runs.
        environment_ = system_.PrepareOtherUsersRun(Home());
        std::filesystem::create_directory(Home());
        ASSERT_EQ(::chown(Home().c_str(), kUser, kUser), 0);
        ::chmod(Home().c_str(), 0700);
    }

    std::string Home() const { return system_.Folder() + "home"; }
    std::string UserConfig() const { return Home() + "/.config/korvex/config.xml"; }

    // The service through its link, as the user, alone on its standard streams.
    ConsoleOptions Options(const std::string& errors) const {
        ConsoleOptions options;
        options.program = command_.program;
        options.args = command_.args;
        options.environment = environment_;
        options.stderrPath = system_.Folder() + errors;
        return options;
    }

    InstalledSystem system_{{8192, 24576}};
    testing_support::CommandLine command_;
    std::map<std::string, std::string> environment_;
};

TEST_F(UserSettingsTest, ACalibrationAndAnOptionSavedInOneRunAreThereInTheNext) {
    const std::string shipped = ReadBytes(system_.Program("config.xml"));
    {
        ConsoleProcess console(Options("first.err"));
        ASSERT_TRUE(console.Started());
        auto record = Record(console);
        ASSERT_TRUE(record) << ReadBytes(system_.Folder() + "first.err");
        ASSERT_EQ((*record)[kDataSwitch], 0);
        (*record)[kDataSwitch] = 1;
        EXPECT_TRUE(Save(console, *record));
        std::array<double, 16> matrix{};
        matrix[0] = 1.5;
        matrix[5] = 2.25;
        matrix[10] = 1.0;
        // Moved up so that the middle of the screen stays on it.
        matrix[13] = -18432;
        matrix[15] = 1.0;
        ASSERT_TRUE(console.Send(SetTransMessage(matrix)));
        EXPECT_EQ(console.Receive(), Answer("SetTrans", 0));
        ASSERT_TRUE(console.Send(Named("quit")));
        EXPECT_EQ(console.WaitExit(kQuitLimit), 0) << ReadBytes(system_.Folder() + "first.err");
    }
    EXPECT_EQ(ReadBytes(system_.Program("config.xml")), shipped);
    const std::string saved = ReadBytes(UserConfig());
    EXPECT_NE(saved.find("data=\"true\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("param0=\"1.5\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("param5=\"2.25\""), std::string::npos) << saved;
    // The user's folders are the user's alone, the runtime folder among them.
    for (const std::string& folder :
         {Home() + "/.config", Home() + "/.config/korvex", Home() + "/.local/state/korvex/runtime"}) {
        const auto status = StatusOf(folder);
        ASSERT_TRUE(status) << folder;
        EXPECT_EQ(status->owner, kUser) << folder;
        EXPECT_EQ(status->mode, 0700u) << folder;
    }

    // The next run reads the user's copy: the option is on, and saving again
    // keeps the calibration of the first run.
    {
        ConsoleProcess console(Options("second.err"));
        ASSERT_TRUE(console.Started());
        auto record = Record(console);
        ASSERT_TRUE(record) << ReadBytes(system_.Folder() + "second.err");
        EXPECT_EQ((*record)[kDataSwitch], 1);
        (*record)[kDataSwitch] = 0;
        EXPECT_TRUE(Save(console, *record));
        ASSERT_TRUE(console.Send(Named("quit")));
        EXPECT_EQ(console.WaitExit(kQuitLimit), 0) << ReadBytes(system_.Folder() + "second.err");
    }
    const std::string again = ReadBytes(UserConfig());
    EXPECT_NE(again.find("data=\"false\""), std::string::npos) << again;
    EXPECT_NE(again.find("param0=\"1.5\""), std::string::npos) << again;
    EXPECT_EQ(ReadBytes(system_.Program("config.xml")), shipped);
    EXPECT_EQ(ReadBytes(system_.Folder() + "second.err"), "");
}

// A settings base whose path is longer than the kernel takes: the copy a save
// writes through the checked settings folder is read again through it, at
// once (the save's answer) and in the next run, never by its path.
TEST(LongSettingsBaseTest, ASaveUnderABaseLongerThanAPathIsReadAtOnceAndInTheNextRun) {
    InstalledSystem system({8192, 24576});
    ASSERT_EQ(system.InstallError(), "");
    const testing_support::DeepFolder base(system.Folder(), 4096);
    ASSERT_GT(base.Path().size(), 4096u);
    ConsoleOptions options;
    options.program = system.OnPath("console");
    options.environment = system.Environment();
    options.environment["XDG_CONFIG_HOME"] = base.Path();
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        options.stderrPath = system.Folder() + run + ".err";
        ConsoleProcess console(options);
        ASSERT_TRUE(console.Started());
        auto record = Record(console);
        ASSERT_TRUE(record) << ReadBytes(options.stderrPath);
        const bool first = std::string(run) == "first";
        EXPECT_EQ((*record)[kDataSwitch], first ? 0 : 1) << "the first run's save is read in the next";
        (*record)[kDataSwitch] = 1;
        EXPECT_TRUE(Save(console, *record));
        ASSERT_TRUE(console.Send(Named("quit")));
        EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
        EXPECT_EQ(ReadBytes(options.stderrPath), "");
    }
    EXPECT_TRUE(base.Remove());
}

}  // namespace
}  // namespace korvex_system
