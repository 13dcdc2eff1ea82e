// The service program driven as a child process, over its standard streams and
// over the panel's local channels.
#include "service/core/ServiceEntry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/channel/LocalChannel.h"
#include "platform/digitizer/DigitizerReports.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/core/testing/SimulatedFramePath.h"
#include "service/tuio/OscTestSupport.h"
#include "testing/LogCapture.h"
#include "testing/SmallDisk.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using namespace core_testing;
using core_testing::ConsoleOptions;
using core_testing::ConsoleProcess;

// Generous: the bound only keeps a hung service from hanging the test, on
// however busy a machine.
constexpr auto kWaitLimit = std::chrono::seconds(30);


// The shipped text with logging on and a TUIO section, so that the settings
// record carries more than defaults.
std::string TestConfigText() {
    // If the shipped text ever lacks this exact record_option line, find returns npos and replace
    // throws std::out_of_range, which fails the test at once.
    std::string text = kDefaultConfigText;
    const std::string off = "<record_option log=\"false\" data=\"false\" />";
    text.replace(text.find(off), off.size(), "<record_option log=\"true\" data=\"false\" />");
    const std::string end = "</multitouch>";
    // rfind puts the TUIO section just before the final closing tag, so it lands inside the root
    // element.
    text.replace(text.rfind(end), end.size(),
                 "<tuio tuio_support=\"true\" flash_tuio_support=\"false\">"
                 "<server type=\"udp\" host=\"127.0.0.1\" port=\"3333\" />"
                 "<server type=\"tcp\" host=\"localhost\" port=\"3000\" /></tuio>\n" + end);
    return text;
}

// The settings record the test configuration yields, field by field.
Bytes ExpectedSettingsRecord() {
    // Each int takes 4 bytes, low byte first, as the put lambda in SetParamIsSavedAndReadBack
    // writes them. The host is a zero-padded 32-byte field at offset 16, so the ints after it
    // start at 48 (udp port), 52 and 56 (tcp port), and the last one sits at 92. That makes 96
    // bytes, the value in the size field.
    Bytes record;
    PutInt(record, 96);    // size
    PutInt(record, 1);     // log
    PutInt(record, 0);     // data
    PutInt(record, 1);     // tuio_support
    Bytes host(32, 0);
    std::memcpy(host.data(), "127.0.0.1", 9);
    record.insert(record.end(), host.begin(), host.end());
    PutInt(record, 3333);  // udp port
    PutInt(record, 0);     // flash_tuio_support
    PutInt(record, 3000);  // tcp port
    PutInt(record, 0);     // bound_with_display: its section is never read
    PutInt(record, 1);     // enable_self_checking
    PutInt(record, 0);     // double-click optimisation
    PutInt(record, 0);     // writing optimisation
    PutInt(record, 1);     // enable_auto_scale
    PutInt(record, 0);     // fps
    PutInt(record, 1);     // enable_mouse_key_simulation
    PutInt(record, 1);     // enable_touch
    PutInt(record, 0);     // enable_global_gesture
    return record;
}

Bytes ExpectedVersionReply() {
    // The reply is the name from Named, five ints and 116 zero bytes of padding.
    Bytes reply = Named("GetVersion");
    for (std::int32_t field : {20, 4, 1308, 1, 9172}) PutInt(reply, field);
    reply.resize(reply.size() + 116, 0);
    return reply;
}

Bytes ExpectedParamReply() {
    // The name "GetParam" with its terminator takes 9 bytes; with the 96-byte record and 40
    // padding bytes the reply is 145 bytes, the size SettingsSentBack checks.
    Bytes reply = Named("GetParam");
    const Bytes record = ExpectedSettingsRecord();
    reply.insert(reply.end(), record.begin(), record.end());
    reply.resize(reply.size() + 40, 0);
    return reply;
}

Bytes StatusReply(const std::string& name, std::int32_t status) {
    // The status is 0 for success and 1 for failure in every reply the tests below compare.
    Bytes reply = Named(name);
    PutInt(reply, status);
    return reply;
}

// "SetParam" with the settings record of the service's "GetParam" reply, as
// the panel sends back what it was given; empty when no whole reply came.
Bytes SettingsSentBack(ConsoleProcess& console) {
    if (!console.Send(Named("GetParam"))) return {};
    const auto reply = console.Receive();
    // Any reply that is missing or not 145 bytes long gives an empty result, which callers treat
    // as a failure.
    if (!reply || reply->size() != 145u) return {};
    Bytes message = Named("SetParam");
    // Bytes 9 to 104 of the reply are the record, right after the 9-byte name.
    message.insert(message.end(), reply->begin() + 9, reply->begin() + 9 + 96);
    return message;
}

// Each test has a fresh temporary folder holding the program folder, the runtime folder, the
// user's config and state folders and the child's standard error file. Options points the child at
// all of them through its environment, so no test touches the real user's files.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(programDir());
        WriteConfig(TestConfigText());
        // The empty scenario file gives a simulated device list with no frames.
        std::ofstream(noFramesPath(), std::ios::trunc);
        // Code run in the test process itself, such as the channel listeners and enumerations
        // below, sees the same runtime folder as the child.
        setenv("KORVEX_RUNTIME_DIR", runtimeDir().c_str(), 1);
    }

    // A scenario without frames: the service then opens nothing at start and
    // sends nothing unasked.
    std::string noFramesPath() const { return dir_.str() + "noframes.scenario"; }

    std::string programDir() const { return dir_.str() + "program/"; }
    // The user's log folder in the run's state folder.
    std::string logDir() const { return core_testing::SimulatedLogFolder(dir_.str()); }
    std::string runtimeDir() const { return dir_.str() + "run"; }
    std::string configPath() const { return programDir() + "config.xml"; }
    // The user's copy, which every save writes; the program folder's stays as shipped.
    std::string savedConfigPath() const { return dir_.str() + "config/korvex/config.xml"; }
    std::string stderrPath() const { return dir_.str() + "stderr.txt"; }

    void WriteConfig(const std::string& text) const { std::ofstream(configPath(), std::ios::trunc) << text; }
    // The user's copy, in a settings folder of the user's alone.
    void WriteUsersCopy(const std::string& text) const {
        for (const std::string& folder : {dir_.str() + "config", dir_.str() + "config/korvex"}) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
        }
        std::ofstream(savedConfigPath(), std::ios::trunc) << text;
        std::filesystem::permissions(savedConfigPath(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }
    std::string ReadText(const std::string& path) const { return core_testing::ReadTextFile(path); }

    ConsoleOptions Options() const {
        ConsoleOptions options;
        options.program = KORVEX_CONSOLE_PATH;
        // With XDG_CONFIG_HOME inside the temporary folder, the user's copy ends up at
        // savedConfigPath. An empty DISPLAY leaves the child no X display to reach.
        options.environment = {{"KORVEX_PROGRAM_DIR", programDir()},
                               {"KORVEX_RUNTIME_DIR", runtimeDir()},
                               {"KORVEX_REGISTRY", dir_.str() + "registry.xml"},
                               {"KORVEX_USER_CONFIG", ""},
                               {"XDG_CONFIG_HOME", dir_.str() + "config"},
                               {"XDG_STATE_HOME", dir_.str() + "state"},
                               // Simulated frames: no test reaches the machine's devices.
                               {"KORVEX_SIM_FRAMES", noFramesPath()},
                               {"DISPLAY", ""}};
        // The child's standard error goes to a file, because that is where the service says
        // refusals once each.
        options.stderrPath = stderrPath();
        return options;
    }

    // The text of the one log file the run wrote.
    std::string LogText() const {
        // Each file in the folder overwrites text, so the last one read wins; the EXPECT then
        // fails the test unless there was exactly one. A missing log folder makes
        // directory_iterator throw.
        std::string text;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(logDir())) {
            text = ReadText(entry.path().string());
            ++files;
        }
        EXPECT_EQ(files, 1);
        return text;
    }

    static std::string LastLine(const std::string& text) {
        // Trailing newlines are dropped first. When no newline is left, rfind gives npos, and npos
        // + 1 wraps to 0, so the whole text comes back.
        std::string trimmed = text;
        while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
        return trimmed.substr(trimmed.rfind('\n') + 1);
    }

    static bool IsStopLine(const std::string& line) {
        // A stop line is a bracketed number, twelve asterisks, "StopLog at" and any text after it;
        // finding it last shows the log was closed at the end of the run.
        return std::regex_match(line, std::regex(R"(\[\d+\]:\*{12} StopLog at .+)"));
    }

    void QuitAndExpectCleanExit(ConsoleProcess& console) {
        // ASSERT in a helper returns only from the helper, so the calling test goes on after a
        // failed send.
        ASSERT_TRUE(console.Send(Named("quit")));
        EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
    }

    testing_support::TempDir dir_;
};

TEST_F(ConsoleTest, StandardStreamsAnswerVersionAndParamByteForByte) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.Send(Named("GetVersion")));
    EXPECT_EQ(console.Receive(), ExpectedVersionReply());
    ASSERT_TRUE(console.Send(Named("GetParam")));
    EXPECT_EQ(console.Receive(), ExpectedParamReply());
    // Names that begin with the two words are answered as they are.
    ASSERT_TRUE(console.Send(Named("GetVersionPlease")));
    EXPECT_EQ(console.Receive(), ExpectedVersionReply());
    ASSERT_TRUE(console.Send(Named("GetParamX")));
    EXPECT_EQ(console.Receive(), ExpectedParamReply());
    QuitAndExpectCleanExit(console);

    const std::string log = LogText();
    // RunConsoleService writes this line from kPlatformVersionText and kPlatformBuildTime, but
    // only when the settings turn logging on, as the test configuration does.
    EXPECT_NE(log.find("platform version:\n\t 4.1308.1.9172, build time: Sep 25 2013 17:06:22.\n"), std::string::npos);
    EXPECT_TRUE(IsStopLine(LastLine(log))) << LastLine(log);
}

TEST_F(ConsoleTest, PanelChannelsCarryCommandsAndReplies) {
    std::string error;
    // Here the test acts as the panel. It listens on both channels before the child starts, so the
    // child finds them and talks through them instead of its standard streams. The Out channel
    // carries commands to the service and the In channel carries its replies.
    auto commands = platform::ListenLocalChannel("KXMultiServerPipeOut", &error);
    ASSERT_NE(commands, nullptr) << error;
    auto replies = platform::ListenLocalChannel("KXMultiServerPipeIn", &error);
    ASSERT_NE(replies, nullptr) << error;

    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    auto toService = commands->Accept(5000);
    auto fromService = replies->Accept(5000);
    ASSERT_NE(toService, nullptr);
    ASSERT_NE(fromService, nullptr);

    Bytes buffer(8192);
    auto receive = [&]() -> Bytes {
        const platform::ReadResult result = fromService->Read(buffer.data(), buffer.size(), 5000);
        // Any status other than Message, such as a timeout, yields empty Bytes; that fails the
        // comparison with the expected reply instead of hanging the test.
        if (result.status != platform::ReadStatus::Message) return {};
        return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.length));
    };
    const Bytes version = Named("GetVersion");
    ASSERT_TRUE(toService->Send(version.data(), version.size()));
    EXPECT_EQ(receive(), ExpectedVersionReply());
    const Bytes param = Named("GetParam");
    ASSERT_TRUE(toService->Send(param.data(), param.size()));
    EXPECT_EQ(receive(), ExpectedParamReply());

    // "quit" followed by anything is still "quit".
    const Bytes quit = Named("quitnow");
    ASSERT_TRUE(toService->Send(quit.data(), quit.size()));
    EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
    // With the panel connected the service opens no device itself.
    const std::string log = LogText();
    EXPECT_EQ(log.find("no device is opened"), std::string::npos);
    EXPECT_TRUE(IsStopLine(LastLine(log))) << LastLine(log);
}

TEST_F(ConsoleTest, PanelGoingAwayStopsTheService) {
    auto commands = platform::ListenLocalChannel("KXMultiServerPipeOut");
    auto replies = platform::ListenLocalChannel("KXMultiServerPipeIn");
    ASSERT_NE(commands, nullptr);
    ASSERT_NE(replies, nullptr);
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    auto toService = commands->Accept(5000);
    auto fromService = replies->Accept(5000);
    ASSERT_NE(toService, nullptr);
    // Closing the command end is what the service reads as the panel going away: it logs "pipe
    // broken" and exits 0 through its normal shutdown.
    toService->Close();
    EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find("]: pipe broken\n"), std::string::npos) << log;
    EXPECT_TRUE(IsStopLine(LastLine(log))) << LastLine(log);
}

TEST_F(ConsoleTest, EndOfStandardInputStopsTheService) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.Send(Named("GetVersion")));
    ASSERT_TRUE(console.Receive().has_value());
    // End of standard input ends the service the way a lost panel does. Because no panel was
    // present, the service had also tried to open devices at start, and the empty scenario left it
    // with none.
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
    const std::string log = LogText();
    EXPECT_NE(log.find(" no device is opened\n"), std::string::npos);
    EXPECT_NE(log.find(" pipe broken\n"), std::string::npos);
}

TEST_F(ConsoleTest, ClosedStandardStreamsWithoutPanelEndWithMinusOne) {
    ConsoleOptions options = Options();
    // With the standard streams closed and no panel listening, OpenControlPipes fails and
    // RunConsoleService returns -1, which shows as exit status 255. The log was started before the
    // pipes, so the error still reaches it.
    options.closeStandardStreams = true;
    ConsoleProcess console(options);
    ASSERT_GT(console.Pid(), 0);
    EXPECT_EQ(console.WaitExit(std::chrono::seconds(5)), 255);
    EXPECT_NE(LogText().find("[ERROR]:[1]: init notify pipe fail\n"), std::string::npos);
}

TEST_F(ConsoleTest, MissingConfigurationIsReportedAndTheServiceServes) {
    std::filesystem::remove(configPath());
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(console.Send(Named("GetVersion")));
    EXPECT_EQ(console.Receive(), ExpectedVersionReply());
    QuitAndExpectCleanExit(console);
    // The notifier's caption and message are written to standard error, with the full path of the
    // missing file.
    const std::string said = "Configure File Error: Configure file load failed:\"" + configPath() + "\"\n";
    EXPECT_NE(ReadText(stderrPath()).find(said), std::string::npos);
    // Logging is off without a configuration: no log folder is made.
    EXPECT_FALSE(std::filesystem::exists(logDir()));
}

struct RefusedValue {
    const char* name;
    const char* shipped;  // text of the test configuration
    const char* edited;   // what stands there instead
    const char* said;     // the line on standard error
};

// A value the service refuses reaches the user with the log off as shipped:
// once on standard error however often it is read, and the service goes on.
TEST_F(ConsoleTest, ARefusedConfigurationValueIsSaidOnceOnStandardError) {
    // The log-limit case also turns the log off, so the refusal can only reach the user through
    // standard error. 67108864 bytes is 64 MiB, the limit used in place of the refused value.
    const RefusedValue cases[] = {
        {"a UDP port above the range", R"(type="udp" host="127.0.0.1" port="3333")",
         R"(type="udp" host="127.0.0.1" port="70000")",
         "console: tuio target: port=70000 is outside 0..65535, ignored\n"},
        {"a negative TCP port", R"(type="tcp" host="localhost" port="3000")",
         R"(type="tcp" host="localhost" port="-1")", "console: tuio target: port=-1 is outside 0..65535, ignored\n"},
        {"a log limit that is no number", R"(<record_option log="true" data="false" />)",
         R"(<record_option log="false" data="false" log_limit_mb="abc" />)",
         "console: record_option log_limit_mb is not a count of MiB from 0 to 1048576; the log file stops at "
         "67108864 bytes\n"},
        {"a display grid too large, read again after each save", "</multitouch>",
         "<multi_display_screen_manager><mds_configure name=\"wall\" total_row=\"100\" total_col=\"1\" />"
         "</multi_display_screen_manager></multitouch>",
         "console: multi display screen wall grid 100x1 is outside 1..64, skipped\n"},
    };
    for (const RefusedValue& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = TestConfigText();
        ASSERT_NE(text.find(c.shipped), std::string::npos);
        text.replace(text.find(c.shipped), std::string(c.shipped).size(), c.edited);
        WriteConfig(text);
        // The user's copy and the stderr file are removed each round, so each case starts from the
        // program folder's text and counts only its own lines.
        std::filesystem::remove(savedConfigPath());
        std::filesystem::remove(stderrPath());
        ConsoleProcess console(Options());
        ASSERT_TRUE(console.Started());
        // The settings sent back as they came: a save, after which the file is parsed again.
        const Bytes message = SettingsSentBack(console);
        ASSERT_FALSE(message.empty());
        ASSERT_TRUE(console.Send(message));
        ASSERT_TRUE(console.Receive().has_value());
        QuitAndExpectCleanExit(console);
        const std::string errors = ReadText(stderrPath());
        // The count must be exactly 1 even though the values are read both at start and again
        // after the save.
        EXPECT_EQ(testing_support::LogCapture::Count(errors, c.said), 1) << errors;
    }
}

// A value the service refuses that reaches the settings record never stops
// another option from being saved: the panel sends back the record it was
// given, with "Log Touch Data" on, and that option is saved. A refused port
// goes in as the shipped one; a host too long for the record stays as written.
TEST_F(ConsoleTest, ARefusedValueInTheUsersSettingsNeverStopsAnotherOptionFromBeingSaved) {
    // 40 letters are more than the record's 32-byte host field can hold.
    const std::string longHost(40, 'h');
    const struct {
        const char* name;
        std::string shipped;  // text of the test configuration
        std::string edited;   // what the user's copy has instead
        std::string saved;    // what the save writes there
    } cases[] = {
        {"a UDP port above the range", R"(port="3333")", R"(port="70000")", R"(host="127.0.0.1" port="3333")"},
        {"a negative UDP port", R"(port="3333")", R"(port="-1")", R"(host="127.0.0.1" port="3333")"},
        {"a TCP port above the range", R"(port="3000")", R"(port="65536")", R"(host="localhost" port="3000")"},
        {"a negative TCP port", R"(port="3000")", R"(port="-1")", R"(host="localhost" port="3000")"},
        {"a host too long for the record", R"(host="127.0.0.1")", "host=\"" + longHost + "\"",
         "host=\"" + longHost + "\" port=\"3333\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = TestConfigText();
        ASSERT_NE(text.find(c.shipped), std::string::npos);
        // The edit goes only into the user's copy; the program folder's file keeps the test
        // configuration.
        text.replace(text.find(c.shipped), c.shipped.size(), c.edited);
        WriteUsersCopy(text);
        ConsoleProcess console(Options());
        ASSERT_TRUE(console.Started());
        Bytes message = SettingsSentBack(console);
        ASSERT_FALSE(message.empty());
        // The data field sits at offset 8 of the record, which starts after the 9-byte name.
        // Turning it on is the change that must still be saved despite the bad value elsewhere.
        SetIntAt(message, 9 + 8, 1);  // data
        ASSERT_TRUE(console.Send(message));
        EXPECT_EQ(console.ReceiveNamed("SetParam"), StatusReply("SetParam", 0));
        QuitAndExpectCleanExit(console);
        const std::string saved = ReadText(savedConfigPath());
        EXPECT_NE(saved.find("data=\"true\""), std::string::npos) << saved;
        EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
    }
}

// Every "SetParam Fail" says why on standard error, once however often it
// comes: the panel shows only that the change failed, and the log is off.
TEST_F(ConsoleTest, EachReasonOfASetParamFailIsSaidOnce) {
    // Half of the text cuts the XML off in the middle, so this user's copy cannot parse.
    const std::string cut = TestConfigText().substr(0, TestConfigText().size() / 2);
    const struct {
        const char* name;
        std::string usersCopy;
        std::int32_t udpPort;  // sent in the record
        std::string said;
    } cases[] = {
        {"a port outside the range", TestConfigText(), 70000,
         "console: SetParam Fail: the record's TUIO port is outside 0..65535 (udp 70000, tcp 3000); nothing is "
         "saved\n"},
        {"a user's copy that does not parse", cut, 3333,
         "console: config.xml is not saved: " + savedConfigPath() +
             " was not used at start; mend it, or move it away to start again from the shipped "
             "settings, and start the service again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteUsersCopy(c.usersCopy);
        std::filesystem::remove(stderrPath());
        ConsoleProcess console(Options());
        ASSERT_TRUE(console.Started());
        Bytes message = SettingsSentBack(console);
        ASSERT_FALSE(message.empty());
        // The UDP port sits at record offset 48. 70000 is above 65535; 3333 keeps the port valid,
        // so in the second case only the unparsable copy can make the save fail.
        SetIntAt(message, 9 + 48, c.udpPort);
        // Both attempts fail, yet each reason must appear only once on standard error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_TRUE(console.Send(message));
            EXPECT_EQ(console.ReceiveNamed("SetParam"), StatusReply("SetParam", 1));
        }
        QuitAndExpectCleanExit(console);
        // Nothing was saved, so the user's copy still reads exactly as written.
        EXPECT_EQ(ReadText(savedConfigPath()), c.usersCopy);
        const std::string errors = ReadText(stderrPath());
        EXPECT_EQ(testing_support::LogCapture::Count(errors, c.said), 1) << errors;
    }
}

// A full disk under the user's settings: the panel hears only that the
// change failed, so the service says why on standard error, once, with the
// log off as shipped; with room made the same change is saved.
TEST_F(ConsoleTest, ASaveToAFullDiskIsSaidOnStandardError) {
    std::string text = TestConfigText();
    const std::string logOn = "<record_option log=\"true\" data=\"false\" />";
    // Logging is turned off in the program folder's text, so standard error is the only place the
    // reason can appear.
    text.replace(text.find(logOn), logOn.size(), "<record_option log=\"false\" data=\"false\" />");
    WriteConfig(text);
    // The small disk is mounted over the user's settings folder; where no such disk can be
    // mounted, the test is skipped rather than failed.
    testing_support::SmallDisk disk(dir_.str() + "config/korvex");
    if (!disk.Mounted()) GTEST_SKIP() << "no small disk can be mounted here";
    ASSERT_TRUE(disk.Fill());
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    Bytes message = SettingsSentBack(console);
    ASSERT_FALSE(message.empty());
    SetIntAt(message, 9 + 8, 1);  // data
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(console.Send(message));
        EXPECT_EQ(console.ReceiveNamed("SetParam"), StatusReply("SetParam", 1));
    }
    // After room is made, the same message succeeds, which shows the earlier failures came from
    // the full disk.
    disk.Free();
    ASSERT_TRUE(console.Send(message));
    EXPECT_EQ(console.ReceiveNamed("SetParam"), StatusReply("SetParam", 0));
    QuitAndExpectCleanExit(console);
    EXPECT_NE(ReadText(savedConfigPath()).find("data=\"true\""), std::string::npos);
    const std::string said = "console: config.xml could not be saved: cannot replace " + savedConfigPath() +
                             ": No space left on device\n";
    EXPECT_EQ(testing_support::LogCapture::Count(ReadText(stderrPath()), said), 1) << ReadText(stderrPath());
}

TEST_F(ConsoleTest, SetParamIsSavedAndReadBack) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    Bytes record = ExpectedSettingsRecord();
    // data on, flash output on, new host and ports, global gestures on.
    record[8] = 1;
    Bytes host(32, 0);
    std::memcpy(host.data(), "10.1.2.3", 8);
    std::copy(host.begin(), host.end(), record.begin() + 16);
    auto put = [&record](std::size_t offset, std::int32_t value) {
        // Each int is written low byte first, the byte order of the record.
        for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(48, 4444);
    put(52, 1);
    put(56, 3100);
    put(92, 1);
    Bytes message = Named("SetParam");
    message.insert(message.end(), record.begin(), record.end());
    ASSERT_TRUE(console.Send(message));
    // The record is written and saved, and the gesture server reloads its options.
    EXPECT_EQ(console.Receive(), StatusReply("SetParam", 0));

    ASSERT_TRUE(console.Send(Named("GetParam")));
    const auto reply = console.Receive();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 145u);
    // Offsets into the reply add the 9 bytes of "GetParam" and its terminator to the record
    // offset.
    EXPECT_EQ(IntAt(*reply, 9 + 8), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply->data() + 9 + 16), "10.1.2.3");
    EXPECT_EQ(IntAt(*reply, 9 + 48), 4444);
    EXPECT_EQ(IntAt(*reply, 9 + 52), 1);
    EXPECT_EQ(IntAt(*reply, 9 + 56), 3100);
    EXPECT_EQ(IntAt(*reply, 9 + 92), 1);
    QuitAndExpectCleanExit(console);

    const std::string saved = ReadText(savedConfigPath());
    // The program folder's copy stays as shipped; the save wrote only the user's copy.
    EXPECT_EQ(ReadText(configPath()), TestConfigText());
    EXPECT_NE(saved.find("host=\"10.1.2.3\""), std::string::npos);
    EXPECT_NE(saved.find("port=\"4444\""), std::string::npos);
    EXPECT_NE(saved.find("data=\"true\""), std::string::npos);
}

TEST_F(ConsoleTest, SetParamWithAWrongSizeChangesNothing) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    const std::string before = ReadText(configPath());
    Bytes record = ExpectedSettingsRecord();
    // A size field of 95 is refused even though all 96 bytes follow it; tuio_support is cleared so
    // that any partial apply would show in GetParam.
    record[0] = 95;
    record[12] = 0;  // tuio_support off, which must not be applied
    Bytes message = Named("SetParam");
    message.insert(message.end(), record.begin(), record.end());
    ASSERT_TRUE(console.Send(message));
    EXPECT_EQ(console.Receive(), StatusReply("SetParam", 1));
    // A record cut short of its 96 bytes.
    Bytes shortMessage = Named("SetParam");
    // Only 40 record bytes follow the name, yet the low size byte at offset 9 claims 96, so a
    // record shorter than it says is refused as well.
    shortMessage.insert(shortMessage.end(), record.begin(), record.begin() + 40);
    shortMessage[9] = 96;
    ASSERT_TRUE(console.Send(shortMessage));
    EXPECT_EQ(console.Receive(), StatusReply("SetParam", 1));
    ASSERT_TRUE(console.Send(Named("GetParam")));
    // GetParam still returns the configuration's record, so neither refused message changed the
    // settings.
    EXPECT_EQ(console.Receive(), ExpectedParamReply());
    QuitAndExpectCleanExit(console);
    EXPECT_EQ(ReadText(configPath()), before);
    EXPECT_FALSE(std::filesystem::exists(savedConfigPath()));
    EXPECT_NE(LogText().find("SetParam Fail for param size error:95\n"), std::string::npos);
}

TEST_F(ConsoleTest, SetTransStoresAFiniteMatrixAndRefusesBadRecords) {
    ConsoleProcess console(Options());
    // The GetVersion round trip shows the child is serving before the file is read.
    ASSERT_TRUE(console.Send(Named("GetVersion")));
    ASSERT_TRUE(console.Receive().has_value());
    const std::string before = ReadText(configPath());

    std::array<double, 16> nan{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    nan[5] = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 16> infinite = nan;
    infinite[5] = std::numeric_limits<double>::infinity();
    // Stretched, and moved up so that the middle of the screen stays on it.
    const std::array<double, 16> matrix{1.5, 0, 0, 0, 0, 2.25, 0, 0, 0, 0, 1, 0, 0.125, -18432, 0, 1};
    // A size of 136 is 8 bytes ahead of the matrix plus 16 doubles of 8 bytes each. The truncated
    // copy keeps the 9-byte name, those 8 bytes and only 64 bytes, which is half the matrix.
    Bytes truncated = SetTransMessage(matrix, 136);
    truncated.resize(9 + 8 + 64);
    std::array<double, 16> ones;
    ones.fill(1);
    // y' = x: the screen onto its diagonal.
    const std::array<double, 16> rankTwo{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // w = 1 - 2x/32768 changes sign in the middle of the screen.
    const std::array<double, 16> inverting{1, 0, 0, -2.0 / 32768, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    struct Case {
        const char* what;
        Bytes message;
    };
    // The cases cover a wrong size, non-finite entries, two matrices that fold the screen (all
    // ones and rank two), one whose w changes sign, and a payload that is short or missing.
    const Case refused[] = {
        {"size 135", SetTransMessage(matrix, 135)},
        {"NaN element", SetTransMessage(nan, 136)},
        {"infinite element", SetTransMessage(infinite, 136)},
        {"every element 1", SetTransMessage(ones, 136)},
        {"rank two", SetTransMessage(rankTwo, 136)},
        {"w changing sign", SetTransMessage(inverting, 136)},
        {"record cut short", truncated},
        {"no payload", Named("SetTrans")},
    };
    for (const Case& c : refused) {
        ASSERT_TRUE(console.Send(c.message)) << c.what;
        EXPECT_EQ(console.Receive(), StatusReply("SetTrans", 1)) << c.what;
    }
    // No refusal wrote anything: the program copy is unchanged and no user's copy exists yet.
    EXPECT_EQ(ReadText(configPath()), before);
    EXPECT_FALSE(std::filesystem::exists(savedConfigPath()));

    ASSERT_TRUE(console.Send(SetTransMessage(matrix, 136)));
    EXPECT_EQ(console.Receive(), StatusReply("SetTrans", 0));
    QuitAndExpectCleanExit(console);
    EXPECT_EQ(ReadText(configPath()), before);
    const std::string saved = ReadText(savedConfigPath());
    // Elements are saved as param0 to param15 in array order, each in short decimal form.
    EXPECT_NE(saved.find("param0=\"1.5\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("param5=\"2.25\""), std::string::npos);
    EXPECT_NE(saved.find("param12=\"0.125\""), std::string::npos);
    EXPECT_NE(LogText().find("SetTrans Fail\n"), std::string::npos);
    EXPECT_NE(LogText().find(" calibration refused: the matrix folds the screen onto a point or a line\n"),
              std::string::npos);
    EXPECT_NE(LogText().find(" calibration refused: the matrix divides by zero on the screen or turns part of it "
                             "inside out\n"),
              std::string::npos);
    // The panel only shows that it failed: the reason is said, once.
    EXPECT_EQ(testing_support::LogCapture::Count(
                  ReadText(stderrPath()),
                  "console: calibration refused, nothing is saved: the matrix folds the screen onto a point or a line\n"),
              1)
        << ReadText(stderrPath());
}

TEST_F(ConsoleTest, HostileMessagesAreRejectedAndTheServiceGoesOn) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());

    // Longer than a control message: discarded whole, its tail never read as a
    // command of its own.
    Bytes oversize = Named("SetParam");
    // The message is 4096 + 11 = 4107 bytes, the count in the log line, with an 11-byte GetVersion
    // name at offset 4096. The only GetVersion reply must come from the separate request sent
    // later.
    oversize.resize(4096 + 11, 0);
    const Bytes tail = Named("GetVersion");
    std::copy(tail.begin(), tail.end(), oversize.begin() + 4096);
    ASSERT_TRUE(console.Send(oversize));
    // Unknown names and a table name with extra letters get no reply.
    ASSERT_TRUE(console.Send(Named("NoSuchCommand")));
    ASSERT_TRUE(console.Send(Named("OpenUSBX")));
    // An empty message also gets no reply, and the service goes on to answer the next one.
    ASSERT_TRUE(console.Send(Bytes{}));
    ASSERT_TRUE(console.Send(Named("GetVersion")));
    EXPECT_EQ(console.Receive(), ExpectedVersionReply());

    // A huge cell count.
    Bytes cells = Named("SetMultiDisplayScreenTrans");
    // 0x7FFFFFFF and -5 as cell counts are both refused with status 1.
    PutInt(cells, 0x7FFFFFFF);
    ASSERT_TRUE(console.Send(cells));
    EXPECT_EQ(console.Receive(), StatusReply("SetMultiDisplayScreenTrans", 1));
    Bytes negative = Named("SetMultiDisplayScreenTrans");
    PutInt(negative, -5);
    ASSERT_TRUE(console.Send(negative));
    EXPECT_EQ(console.Receive(), StatusReply("SetMultiDisplayScreenTrans", 1));

    // A serial without its terminator.
    Bytes openUsb = Named("OpenUSB");
    PutWide(openUsb, u"\\\\?\\hid#vid_7eb4&pid_8e73");
    PutText(openUsb, "A\0B");
    ASSERT_TRUE(console.Send(openUsb));
    // The rejected open still answers in the OpenUSB reply form: an empty serial, status 1 and two
    // zero ints.
    Bytes rejected = Named("OpenUSB");
    PutWide(rejected, u"");
    PutInt(rejected, 1);
    PutInt(rejected, 0);
    PutInt(rejected, 0);
    EXPECT_EQ(console.Receive(), rejected);

    // A calibration record with a cut payload and a non-finite matrix: no
    // reply, nothing written.
    const std::string before = ReadText(configPath());
    Bytes screenCfg = Named("SetSingleScreenCfg");
    PutWide(screenCfg, u"SN1");
    screenCfg.resize(screenCfg.size() + 100, 0);
    ASSERT_TRUE(console.Send(screenCfg));

    ASSERT_TRUE(console.Send(Named("GetVersion")));
    EXPECT_EQ(console.Receive(), ExpectedVersionReply());
    QuitAndExpectCleanExit(console);
    EXPECT_EQ(ReadText(configPath()), before);
    EXPECT_FALSE(std::filesystem::exists(savedConfigPath()));
    const std::string log = LogText();
    EXPECT_NE(log.find(" control message of 4107 bytes discarded\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" OpenUSB: payload shorter than its fields, rejected\n"), std::string::npos);
    EXPECT_NE(log.find(" SetSingleScreenCfg: payload shorter than its fields, rejected\n"), std::string::npos);
}

TEST_F(ConsoleTest, DeviceCommandsAnswerInTheirReplyForms) {
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    const std::u16string serial = u"KX0001";
    const std::u16string path = u"\\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col01#7&1&0&0000#{4d1e55b2}";

    Bytes openUsb = Named("OpenUSB");
    PutWide(openUsb, path);
    PutWide(openUsb, serial);
    // The caller's value 7 comes back unchanged after the status, followed by one more int.
    PutInt(openUsb, 7);
    ASSERT_TRUE(console.Send(openUsb));
    Bytes expectedOpen = Named("OpenUSB");
    PutWide(expectedOpen, serial);
    PutInt(expectedOpen, 1);  // no frame can be opened without a screen layer
    PutInt(expectedOpen, 7);
    PutInt(expectedOpen, 0);
    EXPECT_EQ(console.Receive(), expectedOpen);

    Bytes closeUsb = Named("CloseUSB");
    PutWide(closeUsb, serial);
    PutInt(closeUsb, 9);
    ASSERT_TRUE(console.Send(closeUsb));
    Bytes expectedClose = Named("CloseUSB");
    PutWide(expectedClose, serial);
    PutInt(expectedClose, 0);
    // CloseUSB replies with the serial, status 0 and the value 9 that was sent.
    PutInt(expectedClose, 9);
    EXPECT_EQ(console.Receive(), expectedClose);

    // No device: no hardware property reply; without a composite screen in
    // the configuration a composite open fails.
    ASSERT_TRUE(console.Send(Named("GetHardwareProperty")));
    Bytes openComposite = Named("OpenComposite");
    PutWide(openComposite, path);
    PutWide(openComposite, serial);
    PutInt(openComposite, 2);
    ASSERT_TRUE(console.Send(openComposite));
    Bytes expectedOpenComposite = Named("OpenComposite");
    PutWide(expectedOpenComposite, serial);
    PutInt(expectedOpenComposite, 1);
    PutInt(expectedOpenComposite, 2);
    EXPECT_EQ(console.Receive(), expectedOpenComposite);

    Bytes closeComposite = Named("CloseComposite");
    PutWide(closeComposite, serial);
    PutInt(closeComposite, 3);
    ASSERT_TRUE(console.Send(closeComposite));
    Bytes expectedCloseComposite = Named("CloseComposite");
    PutWide(expectedCloseComposite, serial);
    PutInt(expectedCloseComposite, 0);
    PutInt(expectedCloseComposite, 3);
    EXPECT_EQ(console.Receive(), expectedCloseComposite);

    Bytes rescale = Named("Rescale");
    PutWide(rescale, serial);
    ASSERT_TRUE(console.Send(rescale));
    Bytes expectedRescale = Named("Rescale");
    PutWide(expectedRescale, serial);
    // Rescale replies with the serial and status 1, and no value after it.
    PutInt(expectedRescale, 1);
    EXPECT_EQ(console.Receive(), expectedRescale);

    // Device markers are not kept: every device reads as rescaled, no height.
    Bytes setHeight = Named("SetDevHeight");
    PutWide(setHeight, serial);
    PutInt(setHeight, 1200);
    ASSERT_TRUE(console.Send(setHeight));
    Bytes queryScaled = Named("QueryDevScaled");
    PutWide(queryScaled, serial);
    ASSERT_TRUE(console.Send(queryScaled));
    Bytes expectedScaled = Named("QueryDevScaled");
    PutWide(expectedScaled, serial);
    PutInt(expectedScaled, 0);
    EXPECT_EQ(console.Receive(), expectedScaled);
    Bytes queryHeight = Named("QueryDevHeight");
    PutWide(queryHeight, serial);
    ASSERT_TRUE(console.Send(queryHeight));
    Bytes expectedHeight = Named("QueryDevHeight");
    PutWide(expectedHeight, serial);
    PutInt(expectedHeight, 1);
    PutInt(expectedHeight, 0);
    EXPECT_EQ(console.Receive(), expectedHeight);
    QuitAndExpectCleanExit(console);

    const std::string log = LogText();
    // The log repeats the path as sent, showing it was refused as not a touch frame.
    EXPECT_NE(log.find(" OpenUSB: \\\\?\\hid#vid_7eb4&pid_8e73&mi_00&col01#7&1&0&0000#{4d1e55b2} is not a touch frame\n"),
              std::string::npos);
    EXPECT_NE(log.find(" devPath:\\\\?\\hid#"), std::string::npos);
}

// The "GetHardwareProperty" reply of the demo frame: the name, then the
// 32-byte device record with its size, size in millimetres and serial.
void ExpectDemoProperty(const std::optional<Bytes>& reply) {
    ASSERT_TRUE(reply.has_value());
    // 52 bytes is the 20-byte name with its terminator plus the 32-byte record whose size field is
    // checked at offset 20. Width and height in millimetres are 16-bit little-endian values at 24
    // and 26, and the serial starts at 28.
    ASSERT_EQ(reply->size(), 52u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data())), "GetHardwareProperty");
    EXPECT_EQ(IntAt(*reply, 20), 32);
    EXPECT_EQ((*reply)[24] | ((*reply)[25] << 8), 1040);
    EXPECT_EQ((*reply)[26] | ((*reply)[27] << 8), 585);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 28)), "KXDEMO000001");
}

// The name of a control message.
std::string MessageName(const std::optional<Bytes>& message) {
    // strnlen bounds the name by the message size, so a message without a terminator still yields
    // a name; an empty optional yields "(nothing)".
    return message ? std::string(reinterpret_cast<const char*>(message->data()),
                                 strnlen(reinterpret_cast<const char*>(message->data()), message->size()))
                   : std::string("(nothing)");
}

TEST_F(ConsoleTest, OpenUsbAnswersWhetherTheFrameTakesAScanRate) {
    const std::string scenario = dir_.str() + "models.scenario";
    std::ofstream(scenario) << "frame KXOLD firmware=0x0140 leds=160,90 size_mm=1040,585 axes=3,3 offset=6,6 rate=50\n"
                            << "frame KXNEW firmware=0x1101 leds=160,90 size_mm=1040,585 axes=3,3 offset=2,2 rate=50\n";
    // The scenario is in the test's environment only while FramePathOf lists the paths; the child
    // gets it through its options instead.
    setenv("KORVEX_SIM_FRAMES", scenario.c_str(), 1);
    const std::u16string oldPath = FramePathOf(u"KXOLD");
    const std::u16string newPath = FramePathOf(u"KXNEW");
    unsetenv("KORVEX_SIM_FRAMES");
    ASSERT_FALSE(oldPath.empty());
    ASSERT_FALSE(newPath.empty());
    ConsoleOptions options = Options();
    options.environment["KORVEX_SIM_FRAMES"] = scenario;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.Started());

    struct Row {
        std::u16string path, serial;
        std::int32_t flag;
    };
    // The frame with firmware=0x1101 must answer 1 in the last int, and the one with 0x0140 must
    // answer 0.
    for (const Row& row : {Row{newPath, u"KXNEW", 1}, Row{oldPath, u"KXOLD", 0}}) {
        Bytes openUsb = Named("OpenUSB");
        PutWide(openUsb, row.path);
        PutWide(openUsb, row.serial);
        PutInt(openUsb, 9);
        ASSERT_TRUE(console.Send(openUsb));
        Bytes expected = Named("OpenUSB");
        PutWide(expected, row.serial);
        PutInt(expected, 0);
        PutInt(expected, 9);
        PutInt(expected, row.flag);
        // Descriptions of the frame opened before may still be on their way.
        std::optional<Bytes> reply = console.Receive();
        while (MessageName(reply) == "GetHardwareProperty") reply = console.Receive();
        EXPECT_EQ(reply, expected) << MessageName(reply);
    }
    QuitAndExpectCleanExit(console);
}

TEST_F(ConsoleTest, SimulatedFrameOpensAndAnswersItsProperty) {
    // The same simulated frames in the test and in the child, so both list
    // the same paths.
    setenv("KORVEX_SIM_FRAMES", "demo", 1);
    std::u16string framePath;
    {
        auto system = OpenHidSystem();
        std::vector<DeviceListEntry> frames;
        // The test's own enumeration must find at least one frame, and its first path is the one
        // opened below.
        ASSERT_GT(EnumerateHidDevices(*system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage),
                  0u);
        framePath = frames.front().path;
    }
    unsetenv("KORVEX_SIM_FRAMES");
    ConsoleOptions options = Options();
    options.environment["KORVEX_SIM_FRAMES"] = "demo";
    const std::string digitizerLog = dir_.str() + "digitizer.log";
    options.environment["KORVEX_DIGITIZER_LOG"] = digitizerLog;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.Started());
    // Without a panel the service opens the frame itself and tells its property unasked.
    ExpectDemoProperty(console.Receive());

    Bytes openUsb = Named("OpenUSB");
    PutWide(openUsb, framePath);
    PutWide(openUsb, u"KXDEMO000001");
    PutInt(openUsb, 4);
    ASSERT_TRUE(console.Send(openUsb));
    Bytes expected = Named("OpenUSB");
    PutWide(expected, u"KXDEMO000001");
    PutInt(expected, 0);
    PutInt(expected, 4);
    PutInt(expected, 0);
    EXPECT_EQ(console.Receive(), expected);
    // After the OpenUSB answer, the reopened frame describes itself again; an explicit
    // GetHardwareProperty then gets the same record.
    ExpectDemoProperty(console.Receive());
    ASSERT_TRUE(console.Send(Named("GetHardwareProperty")));
    ExpectDemoProperty(console.Receive());

    // A path that no frame has is refused before anything is opened.
    std::u16string otherPath = framePath;
    // Changing only the last character gives a path no frame has: '}' becomes ']', and anything
    // else becomes '}'.
    otherPath.back() = otherPath.back() == u'}' ? u']' : u'}';
    openUsb = Named("OpenUSB");
    PutWide(openUsb, otherPath);
    PutWide(openUsb, u"KXDEMO000001");
    PutInt(openUsb, 5);
    ASSERT_TRUE(console.Send(openUsb));
    expected = Named("OpenUSB");
    PutWide(expected, u"KXDEMO000001");
    PutInt(expected, 1);
    PutInt(expected, 5);
    PutInt(expected, 0);
    EXPECT_EQ(console.Receive(), expected);
    QuitAndExpectCleanExit(console);

    const std::string log = LogText();
    EXPECT_NE(log.find(" open device success\n"), std::string::npos);
    EXPECT_NE(log.find("GetDevInfo: X 1040mm Y 585mm SN: KXDEMO000001\n"), std::string::npos);
    EXPECT_NE(log.find(" OpenUSB: " + WideStringToString(otherPath) + " is not a touch frame\n"), std::string::npos);
    // The frame took a virtual digitizer.
    const auto reports = DecodeReportLines(ReadText(digitizerLog));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().kind, platform::DigitizerReportKind::Open);
}

TEST_F(ConsoleTest, DigitizerSupportFollowsTheVirtualDigitizers) {
    struct Row {
        bool withDigitizers;
        const char* answer;
    };
    for (const Row& row : {Row{true, "true"}, Row{false, "false"}}) {
        SCOPED_TRACE(row.answer);
        // The log folder is cleared each round, because LogText expects exactly one file.
        std::filesystem::remove_all(logDir());
        ConsoleOptions options = Options();
        if (row.withDigitizers) {
            // The digitizer log variable decides whether the child has virtual digitizers, and so
            // whether it logs support as true.
            options.environment["KORVEX_DIGITIZER_LOG"] = dir_.str() + "digitizer.log";
        }
        ConsoleProcess console(options);
        ASSERT_TRUE(console.Started());
        QuitAndExpectCleanExit(console);
        // Without a panel the service checks at start, before it opens a device.
        EXPECT_TRUE(std::regex_search(LogText(), std::regex(std::string(R"(sm_digitizer support:(\[\d+\]:)?)") +
                                                           row.answer + "\n")));
    }
}

TEST_F(ConsoleTest, TuioDataSourceTouchesReachAVirtualDigitizer) {
    // A free loopback UDP port is taken for the TUIO client and written into a touchdatasource
    // section with a hardware serial and size.
    const int port = core_testing::FreeLoopbackPort(SOCK_DGRAM);
    std::string text = TestConfigText();
    text.insert(text.rfind("</multitouch>"),
                "<touchdatasource type=\"tuio\"><tuioclient type=\"udp\" host=\"127.0.0.1\" port=\"" +
                    std::to_string(port) + "\" /><hardware serial=\"TUIO1\" x=\"800\" y=\"450\" /></touchdatasource>\n");
    WriteConfig(text);
    ConsoleOptions options = Options();
    const std::string digitizerLog = dir_.str() + "digitizer.log";
    options.environment["KORVEX_DIGITIZER_LOG"] = digitizerLog;
    ConsoleProcess console(options);
    ASSERT_TRUE(console.Started());
    // The data source is chosen before the control reader starts, so a reply
    // means it is in place.
    ASSERT_TRUE(console.Send(Named("GetVersion")));
    EXPECT_EQ(console.Receive(), ExpectedVersionReply());
    auto reports = DecodeReportLines(ReadText(digitizerLog));
    // Only the Open report exists here: the data source opened its digitizer before any touch
    // arrived.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, platform::DigitizerReportKind::Open);

    // One OSC bundle: session 3 alive, set to the middle point (0.5, 0.5), frame sequence 1.
    osc_test::SendDatagram(port, osc_test::OscBundleBuilder().Alive({3}).Set(3, 0.5f, 0.5f).Fseq(1).Bytes());
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Polls every 5 ms until a second report appears or kWaitLimit passes; a timeout falls through
    // to the asserts instead of hanging.
    while (DecodeReportLines(ReadText(digitizerLog)).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QuitAndExpectCleanExit(console);

    reports = DecodeReportLines(ReadText(digitizerLog));
    // Three reports at least: the open, the touch, and the lift sent at quit.
    ASSERT_GE(reports.size(), 3u);
    ASSERT_EQ(reports[1].kind, platform::DigitizerReportKind::Contacts);
    ASSERT_EQ(reports[1].contacts.size(), 1u);
    EXPECT_EQ(reports[1].contacts[0].status, platform::ContactStatus::Touching);
    // The touch still down at quit is lifted before the digitizer closes.
    EXPECT_NE(reports.back().contacts.back().status, platform::ContactStatus::Touching);
    // What library code prints goes to standard error, never into the link.
    EXPECT_NE(ReadText(stderrPath()).find("listening to TUIO messages on UDP port"), std::string::npos);
}

// Two simulated frames configured as one composite screen of two columns,
// each frame with a stationary touch of its own.
class CompositeConsoleTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // Each frame has a touch that stays at one point from start=0 to end=60000, at x 8000 on
        // KXCA and 24000 on KXCB.
        std::ofstream(scenarioPath(), std::ios::trunc)
            << "frame KXCA firmware=0123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=100\n"
               "frame KXCB firmware=0123 leds=96,54 size_mm=1040,585 axes=1,1 offset=0,0 rate=100\n"
               "touch KXCA start=0 end=60000 from=8000,16000 to=8000,16000 diameter_mm=10\n"
               "touch KXCB start=0 end=60000 from=24000,16000 to=24000,16000 diameter_mm=10\n";
        std::string text = TestConfigText();
        // KXCA is column 0 and KXCB column 1 of a one-row composite, each with its own virtual
        // digitizer id.
        text.insert(text.rfind("</multitouch>"),
                    "<composite_screen group_id=\"1\" total_row=\"1\" total_col=\"2\">"
                    "<physical_screen serial_number=\"KXCA\" row_in_matrix=\"0\" col_in_matrix=\"0\" "
                    "virtual_digitizer_id=\"0\" />"
                    "<physical_screen serial_number=\"KXCB\" row_in_matrix=\"0\" col_in_matrix=\"1\" "
                    "virtual_digitizer_id=\"1\" /></composite_screen>\n");
        WriteConfig(text);
        // The same frames in the test and in the child, so both list the same paths.
        setenv("KORVEX_SIM_FRAMES", scenarioPath().c_str(), 1);
        auto system = OpenHidSystem();
        std::vector<DeviceListEntry> frames;
        EnumerateHidDevices(*system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage);
        for (const DeviceListEntry& frame : frames) {
            std::u16string serial;
            // Only frames whose serial reads back, with GetDeviceSerialString returning 0, go into
            // paths_, keyed by that serial.
            if (GetDeviceSerialString(*system, serial, frame.path) == 0) {
                paths_[serial] = frame.path;
            }
        }
        unsetenv("KORVEX_SIM_FRAMES");
    }

    std::string scenarioPath() const { return dir_.str() + "composite.scenario"; }
    std::string digitizerLog() const { return dir_.str() + "digitizer.log"; }

    ConsoleOptions CompositeOptions() const {
        ConsoleOptions options = Options();
        options.environment["KORVEX_SIM_FRAMES"] = scenarioPath();
        options.environment["KORVEX_DIGITIZER_LOG"] = digitizerLog();
        // Two virtual digitizers, one for each composite member.
        options.environment["KORVEX_VIRTUAL_DIGITIZERS"] = "2";
        return options;
    }

    // The next reply that is not a device's property, which members send
    // whenever they learn it.
    static std::optional<Bytes> ReceiveCommandReply(ConsoleProcess& console) {
        for (;;) {
            std::optional<Bytes> reply = console.Receive();
            // GetHardwareProperty messages are skipped; an empty optional is returned as it is, so
            // a missing reply ends the loop.
            if (!reply || std::string(reinterpret_cast<const char*>(reply->data())) != "GetHardwareProperty") {
                return reply;
            }
        }
    }

    static Bytes CompositeReply(const std::string& name, const std::u16string& serial, std::int32_t status,
                                std::int32_t value) {
        Bytes reply = Named(name);
        PutWide(reply, serial);
        PutInt(reply, status);
        PutInt(reply, value);
        return reply;
    }

    static Bytes OpenComposite(const std::u16string& path, const std::u16string& serial, std::int32_t value) {
        Bytes message = Named("OpenComposite");
        PutWide(message, path);
        PutWide(message, serial);
        PutInt(message, value);
        return message;
    }

    // Contact ids the digitizers showed touching, by their x position.
    std::map<std::uint8_t, std::uint16_t> TouchingContacts() const {
        std::map<std::uint8_t, std::uint16_t> contacts;
        for (const auto& report : DecodeReportLines(ReadText(digitizerLog()))) {
            for (const auto& contact : report.contacts) {
                if (contact.status == platform::ContactStatus::Touching) contacts[contact.contactId] = contact.x;
            }
        }
        return contacts;
    }

    std::map<std::u16string, std::u16string> paths_;
};

TEST_F(CompositeConsoleTest, MembersOpenCloseAndReopenAndTheirTouchesReachTheirDigitizers) {
    // Both frames must have been listed in SetUp, or paths_.at below would throw.
    ASSERT_EQ(paths_.size(), 2u);
    ConsoleProcess console(CompositeOptions());
    ASSERT_TRUE(console.Started());

    ASSERT_TRUE(console.Send(Named("GetVersion")));
    EXPECT_EQ(ReceiveCommandReply(console), ExpectedVersionReply());

    Bytes close = Named("CloseComposite");
    PutWide(close, u"KXCB");
    PutInt(close, 3);
    ASSERT_TRUE(console.Send(close));
    // KXCB leaves and rejoins the composite; the values 3 and 6 sent with each command come back
    // in the replies.
    EXPECT_EQ(ReceiveCommandReply(console), CompositeReply("CloseComposite", u"KXCB", 0, 3));

    ASSERT_TRUE(console.Send(OpenComposite(paths_.at(u"KXCB"), u"KXCB", 6)));
    EXPECT_EQ(ReceiveCommandReply(console), CompositeReply("OpenComposite", u"KXCB", 0, 6));
    // A frame joins only under its own serial, and only a configured one.
    ASSERT_TRUE(console.Send(OpenComposite(paths_.at(u"KXCA"), u"KXCB", 7)));
    EXPECT_EQ(ReceiveCommandReply(console), CompositeReply("OpenComposite", u"KXCB", 1, 7));
    ASSERT_TRUE(console.Send(OpenComposite(u"\\\\?\\hid#none", u"KXCA", 8)));
    // A path no frame has fails even under a configured serial.
    EXPECT_EQ(ReceiveCommandReply(console), CompositeReply("OpenComposite", u"KXCA", 1, 8));

    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Waits, up to kWaitLimit, until two contact ids have been seen touching, one per member.
    while (TouchingContacts().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QuitAndExpectCleanExit(console);

    // One contact on each frame, the left frame's touch left of the right one's
    // in their own coordinates.
    const auto contacts = TouchingContacts();
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_NE(contacts.begin()->second, contacts.rbegin()->second);
    // Every contact still down at quit was lifted.
    std::map<std::uint8_t, platform::ContactStatus> last;
    for (const auto& report : DecodeReportLines(ReadText(digitizerLog()))) {
        for (const auto& contact : report.contacts) last[contact.contactId] = contact.status;
    }
    // A contact whose last report still shows Touching was never lifted at quit.
    for (const auto& [id, status] : last) EXPECT_NE(status, platform::ContactStatus::Touching) << int(id);

    const std::string log = LogText();
    EXPECT_NE(log.find("GetDevInfo: X 1040mm Y 585mm SN: KXCA\n"), std::string::npos);
    EXPECT_NE(log.find("GetDevInfo: X 1040mm Y 585mm SN: KXCB\n"), std::string::npos);
    EXPECT_NE(log.find(" open single screen fail:KXCB\n"), std::string::npos);
}

TEST_F(CompositeConsoleTest, GridOpensAtStartTakesCellCalibrationsAndFeedsItsCells) {
    std::string text = TestConfigText();
    text.insert(text.rfind("</multitouch>"),
                "<multi_display_screen_manager>"
                "<multi_display_screen serial_number=\"KXDEMO000001\" configure_name=\"pair\" />"
                "<mds_configure name=\"pair\" total_row=\"1\" total_col=\"2\" display_monitor_mode=\"respective\">"
                "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"0\" />"
                "<sub_display_screen row_in_matrix=\"0\" col_in_matrix=\"1\" />"
                "</mds_configure></multi_display_screen_manager>\n");
    WriteConfig(text);
    ConsoleOptions options = CompositeOptions();
    // The grid uses the simulated demo frame in place of the composite frames and keeps the two
    // virtual digitizers.
    options.environment["KORVEX_SIM_FRAMES"] = "demo";
    ConsoleProcess console(options);
    ASSERT_TRUE(console.Started());
    // Without a panel the grid opens at start and describes its frame once.
    ASSERT_EQ(MessageName(console.Receive()), "GetHardwareProperty");

    Bytes tooMany = Named("SetMultiDisplayScreenTrans");
    // A count of 1000 cells is refused with status 1.
    PutInt(tooMany, 1000);
    ASSERT_TRUE(console.Send(tooMany));
    EXPECT_EQ(ReceiveCommandReply(console), StatusReply("SetMultiDisplayScreenTrans", 1));

    // The right cell measured where its display's reference points lie on the frame.
    Bytes cells = Named("SetMultiDisplayScreenTrans");
    PutInt(cells, 1);
    // A cell count of 1, then the cell's ten ints: two leading ints, then four x,y points spanning
    // 20480 to 28672 across and 8192 to 24576 down.
    for (std::int32_t value : {0, 1, 20480, 8192, 28672, 8192, 20480, 24576, 28672, 24576}) PutInt(cells, value);
    ASSERT_TRUE(console.Send(cells));
    EXPECT_EQ(ReceiveCommandReply(console), StatusReply("SetMultiDisplayScreenTrans", 0));

    // The panel opens the grid's frame again, with the calibration now stored.
    setenv("KORVEX_SIM_FRAMES", "demo", 1);
    std::u16string framePath;
    {
        auto system = OpenHidSystem();
        std::vector<DeviceListEntry> frames;
        EnumerateHidDevices(*system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage);
        ASSERT_FALSE(frames.empty());
        framePath = frames.front().path;
    }
    unsetenv("KORVEX_SIM_FRAMES");
    Bytes openUsb = Named("OpenUSB");
    PutWide(openUsb, framePath);
    PutWide(openUsb, u"KXDEMO000001");
    PutInt(openUsb, 4);
    ASSERT_TRUE(console.Send(openUsb));
    Bytes expected = CompositeReply("OpenUSB", u"KXDEMO000001", 0, 4);
    PutInt(expected, 0);
    // The answer comes first; the frame describes itself after it.
    EXPECT_EQ(console.Receive(), expected);
    EXPECT_EQ(MessageName(console.Receive()), "GetHardwareProperty");

    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (TouchingContacts().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QuitAndExpectCleanExit(console);

    // The demo frame's two touches lie on different cells, each reaching its cell's digitizer.
    EXPECT_GE(TouchingContacts().size(), 2u);
    std::map<std::uint8_t, platform::ContactStatus> last;
    for (const auto& report : DecodeReportLines(ReadText(digitizerLog()))) {
        for (const auto& contact : report.contacts) last[contact.contactId] = contact.status;
    }
    for (const auto& [id, status] : last) EXPECT_NE(status, platform::ContactStatus::Touching) << int(id);
    // 20480 in the user's copy shows the cell calibration was saved.
    EXPECT_NE(ReadText(savedConfigPath()).find("20480"), std::string::npos);
    const std::string log = LogText();
    EXPECT_NE(log.find(" open device success\n"), std::string::npos);
    EXPECT_EQ(log.find("open multi display device:"), std::string::npos);
}

}  // namespace
}  // namespace KX_MT_Service
