/*
 * Drives ServiceContext as the panel would: each fixture writes the shipped configuration into a
 * temporary folder, rebuilds the gesture server host around the fake gesture layer, and crosses
 * two pipes so that the test's StdioChannel sits at the panel's end of the control link. Tests
 * feed control messages through DispatchControlMessage or call the static device callbacks
 * directly, then read the service's replies back with Receive. The fake layer's shared state
 * records the configuration texts loaded, the device descriptions and the "reply_to_ui" messages,
 * so those can be checked without real clients. Environment variables choose the runtime folder
 * and, for some tests, a simulated frame scenario, which those tests unset at their end.
 */
#include "service/core/ServiceContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commonlib/detect/screen/DeviceInfoRecord.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/channel/LocalChannel.h"
#include "platform/files/UniqueFd.h"
#include "platform/display/FakeDisplayInfo.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/StdioChannel.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/core/testing/CrossedPipes.h"
#include "service/core/testing/SimulatedFramePath.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/SettingsStore.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "service/screen/composite/ScreenTestSupport.h"
#include "service/screen/grid/MultiDisplayScreenManager.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core_testing::Named;
using core_testing::SetParamMessage;
using facade_testing::FakeLayerState;
using facade_testing::MakeFakeLayer;

// A context whose control link runs over two pipes of the test, with the fake
// gesture layer installed unless a test removes it.
class ServiceContextTest : public ::testing::Test {
protected:
    // The order matters: the runtime folder and the configuration file exist before the host is
    // rebuilt with the fake layer and loads that file. The executor is switched on here so that
    // the SetParam test can see it turned off. The context is made last, once the host holds the
    // loaded configuration.
    void SetUp() override {
        setenv("KORVEX_RUNTIME_DIR", (dir_.str() + "run").c_str(), 1);
        dir_.WriteFile("config.xml", kDefaultConfigText);
        DestroyGestureServerHost();
        InstallGestureLayer(MakeFakeLayer(state_));
        ASSERT_TRUE(GetGestureServerHost().Config().Load(configPath()));
        GetSendInputExecutor()->SetEnabled(true);

        ASSERT_TRUE(pipes_.Open());
        panel_ = StdioChannel::Create(pipes_.peerIn.Get(), pipes_.peerOut.Get());
        context_ = std::make_unique<ServiceContext>();
        ASSERT_TRUE(context_->Link().OpenControlPipes(pipes_.serviceIn.Get(), pipes_.serviceOut.Get()));
        // Opening both pipes does not count as connected, and every test starts from that state.
        ASSERT_FALSE(context_->Link().PipesConnected());
    }

    // The context goes before the gesture server host it was started against, and the empty layer
    // is installed so that no later test inherits the fake.
    void TearDown() override {
        context_.reset();
        DestroyGestureServerHost();
        InstallGestureLayer({});
    }

    std::string configPath() const { return dir_.str() + "config.xml"; }

    // One message from the panel end, waiting up to 5000 ms. A timeout or any other status gives
    // an empty vector, so a comparison with an expected reply fails instead of hanging. Messages
    // longer than 8192 bytes are not expected.
    Bytes Receive() {
        Bytes buffer(8192);
        const platform::ReadResult result = panel_->Read(buffer.data(), buffer.size(), 5000);
        if (result.status != platform::ReadStatus::Message) return {};
        buffer.resize(result.length);
        return buffer;
    }
    // True only when the read times out, which proves that no further reply was sent within `ms`.
    bool NothingMoreWithin(int ms) {
        Bytes buffer(16);
        return panel_->Read(buffer.data(), buffer.size(), ms).status == platform::ReadStatus::TimedOut;
    }

    testing_support::TempDir dir_;
    std::shared_ptr<FakeLayerState> state_ = std::make_shared<FakeLayerState>();
    core_testing::CrossedPipes pipes_;
    std::unique_ptr<StdioChannel> panel_;
    std::unique_ptr<ServiceContext> context_;
};

// The table is a std::map, so its names come out in byte order: for example "QueryDevHeight" comes
// before "QueryDevScaled". "GetVersion" is absent from the table yet dispatches in the shutdown
// test, so it is matched apart from it. An unknown name, a truncated name and an empty message all
// return false.
TEST_F(ServiceContextTest, CommandTableHoldsTheFifteenCommands) {
    std::vector<std::string> names;
    for (const auto& entry : context_->CommandTable()) names.push_back(entry.first);
    const std::vector<std::string> expected = {
        "CloseComposite", "CloseUSB",      "DisplayChanged", "GetHardwareProperty", "OpenComposite",
        "OpenUSB",        "QueryDevHeight", "QueryDevScaled", "Rescale",             "SetDevHeight",
        "SetMultiDisplayScreenTrans", "SetParam", "SetSingleScreenCfg", "SetTrans", "UpdateScaledDev"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(context_->DispatchControlMessage(Named("quit")));
    EXPECT_FALSE(context_->DispatchControlMessage(Named("GetVersio")));
    EXPECT_FALSE(context_->DispatchControlMessage({}));
}

// With the display turned 90 degrees, a bound_with_display read from the text would have changed
// the corner order. The order stays 0,1,2,3 and the setting stays 0, which shows the section was
// not applied. The layer loads two sources: the built-in text first, then the file as it stands on
// disk.
TEST_F(ServiceContextTest, StartServersLeavesTheUnreadSectionsInert) {
    // The shipped text asks for bound_with_display; its section is never bound.
    platform::FakeDisplayInfo display;
    display.SetSingle(1080, 1920, 90);
    SystemEnvironment environment = CurrentSystemEnvironment();
    environment.display = &display;
    ScopedSystemEnvironment scoped(environment);

    EXPECT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    EXPECT_EQ(context_->Settings().bound_with_display, 0);
    EXPECT_EQ(context_->CornerOrder(), (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    // The shipped text switches the charm-bar help on; that section is not read either.
    const EdgeOptimizationOptions edge = context_->EdgeOptions();
    EXPECT_FALSE(edge.charmBarUse);
    EXPECT_FALSE(edge.taskbarUse);
    ASSERT_EQ(state_->loadedSources.size(), 2u);
    EXPECT_EQ(state_->loadedSources[0], kDefaultConfigText);
    EXPECT_EQ(state_->loadedSources[1], dir_.ReadFile("config.xml"));
}

// With the host destroyed and no layer installed, the gesture server cannot start. StartServers
// then returns -1 and the settings keep the constructed value of 1, unlike the 0 a full start
// leaves.
TEST_F(ServiceContextTest, StartServersStopsAtAGestureServerThatCannotStart) {
    DestroyGestureServerHost();
    InstallGestureLayer({});
    EXPECT_EQ(context_->StartServers(kDefaultConfigText, configPath()), -1);
    // Nothing after the gesture server ran: the constructed default stays.
    EXPECT_EQ(context_->Settings().bound_with_display, 1);
}

// Bound 1 maps each rotation to its own order; for example 90 gives {2,0,3,1}. Bound 0 gives the
// plain order whatever the rotation, so calling UpdateCornerOrder(0) first clears the previous
// row's result before each row is checked.
TEST_F(ServiceContextTest, CornerOrderFollowsTheDisplayRotation) {
    struct Row {
        int rotation;
        std::int32_t bound;
        std::array<std::int32_t, 4> order;
    };
    const Row rows[] = {
        {0, 1, {0, 1, 2, 3}},  {90, 1, {2, 0, 3, 1}}, {180, 1, {3, 2, 1, 0}},
        {270, 1, {1, 3, 0, 2}}, {90, 0, {0, 1, 2, 3}},
    };
    platform::FakeDisplayInfo display;
    SystemEnvironment environment = CurrentSystemEnvironment();
    environment.display = &display;
    ScopedSystemEnvironment scoped(environment);
    for (const Row& row : rows) {
        display.SetSingle(1920, 1080, row.rotation);
        context_->UpdateCornerOrder(0);
        context_->UpdateCornerOrder(row.bound);
        EXPECT_EQ(context_->CornerOrder(), row.order) << row.rotation << " bound " << row.bound;
    }
    // A rotation that cannot be read gives the plain order.
    display.SetSingle(1920, 1080, 270);
    // Sets the 270 order first, so that the next call is seen to replace it.
    context_->UpdateCornerOrder(1);
    display.monitors.clear();
    context_->UpdateCornerOrder(1);
    EXPECT_EQ(context_->CornerOrder(), (std::array<std::int32_t, 4>{0, 1, 2, 3}));
}

// The SetParam reply is the command name followed by four zero bytes. Switching mouse-key
// simulation off disables the send-input executor. The stored settings must pack byte for byte
// like the record sent, and the layer's last load must be the rewritten file, which now carries
// the false attribute.
TEST_F(ServiceContextTest, SetParamAppliesTheRecordThroughTheGestureLayer) {
    ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    ServiceSettings settings;
    FillSettings(settings);
    settings.enable_mouse_key_simulation = 0;
    settings.enable_global_gesture = 1;
    settings.fps = 90;
    ASSERT_TRUE(context_->DispatchControlMessage(SetParamMessage(settings)));
    Bytes expected = Named("SetParam");
    expected.resize(expected.size() + 4, 0);
    EXPECT_EQ(Receive(), expected);
    EXPECT_TRUE(NothingMoreWithin(50));
    EXPECT_FALSE(GetSendInputExecutor()->IsEnabled());
    EXPECT_EQ(PackSettings(context_->Settings()), PackSettings(settings));
    EXPECT_EQ(state_->loadedSources.back(), dir_.ReadFile("config.xml"));
    EXPECT_NE(dir_.ReadFile("config.xml").find("enable_mouse_key_simulation=\"false\""), std::string::npos);
}

// The base folder points into the temporary directory, so the log file lands under its "log"
// subfolder; it is cleared afterwards for later tests. Each SetParam needs its reply read before
// the log state is checked.
TEST_F(ServiceContextTest, SetParamSwitchesTheLogFile) {
    ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    ErrorLogImpl& log = GetErrorLog();
    log.StopLog();
    log.SetBaseFolder(dir_.str());
    ServiceSettings settings;
    FillSettings(settings);
    settings.log = 1;
    ASSERT_TRUE(context_->DispatchControlMessage(SetParamMessage(settings)));
    EXPECT_FALSE(Receive().empty());
    EXPECT_TRUE(log.IsOn());
    settings.log = 0;
    ASSERT_TRUE(context_->DispatchControlMessage(SetParamMessage(settings)));
    EXPECT_FALSE(Receive().empty());
    EXPECT_FALSE(log.IsOn());
    log.SetBaseFolder("");

    std::string text;
    // assign replaces the text on each pass, so only the last file listed is searched; the test
    // expects a single log file.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "log")) {
        std::ifstream in(entry.path());
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The written log must contain this exact version line.
    EXPECT_NE(text.find("platform version: 4.1308.1.9172, build time: Sep 25 2013 17:06:22.\n"), std::string::npos);
}

// The reply queued before ShutdownService is still written (147 bytes). The second dispatch still
// returns true because its handler ran, but its reply is dropped, so nothing more arrives.
TEST_F(ServiceContextTest, RepliesQueuedBeforeShutdownAreWrittenAndLaterOnesDropped) {
    ASSERT_TRUE(context_->DispatchControlMessage(Named("GetVersion")));
    context_->ShutdownService();
    ASSERT_TRUE(context_->DispatchControlMessage(Named("GetVersion")));
    EXPECT_EQ(Receive().size(), 147u);
    EXPECT_TRUE(NothingMoreWithin(50));
}

TEST_F(ServiceContextTest, CloseUsbAnswersFirstAndTellsTheUiClients) {
    Bytes closeUsb = Named("CloseUSB");
    // The serial "KX1" in UTF-16 little-endian with a two-byte terminator, then the 32-bit value
    // 9.
    const Bytes payload = {'K', 0, 'X', 0, '1', 0, 0, 0, 9, 0, 0, 0};
    closeUsb.insert(closeUsb.end(), payload.begin(), payload.end());
    ASSERT_TRUE(context_->DispatchControlMessage(closeUsb));
    Bytes expected = Named("CloseUSB");
    // The reply repeats the serial, adds a 32-bit status of 0 and then echoes the 9. The UI
    // clients also receive reply 10 carrying the serial.
    const Bytes reply = {'K', 0, 'X', 0, '1', 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(Receive(), expected);
    EXPECT_EQ(state_->uiMessages, (std::vector<std::string>{BuildReplyToUi(10, {"KX1"})}));
}

// The front application's name is kept in the edge options that the device threads read.
TEST_F(ServiceContextTest, ApplicationInFrontReachesTheEdgeOptions) {
    context_->OnApplicationChanged("viewer");
    EXPECT_EQ(context_->EdgeOptions().currentApplication.Get(), "viewer");
}

// A 1×2 grid in respective mode opens two cells, and each cell's digitizer gets the options once
// while the single digitizer gets none. Once the grid is closed, and again with no grid at all,
// the options fall to the single digitizer, which brings its count to 2. With neither a grid nor a
// single digitizer there is nothing to reach and the call simply returns.
TEST(ServiceContextDigitizerOptionsTest, ReachTheCellsOfTheOpenGridElseTheSingleDigitizer) {
    screen_test::FakeScreenServices services;
    screen_test::FakeFrameDirectory frames;
    frames.frames = {{u"/dev/grid", u"G1"}};
    MultiDisplayScreenManager grid(services, frames);
    MultiDisplayScreenConfigSet set;
    set.exact[u"G1"] = u"wall";
    MultiDisplayScreenConfig config;
    config.name = u"wall";
    config.totalRows = 1;
    config.totalCols = 2;
    config.respective = MultiDisplayScreenManager::kRespective;
    set.configurations.insert(config);
    grid.SetConfigSet(set);
    const auto single = std::make_shared<screen_test::RecordingDigitizer>();

    ASSERT_TRUE(grid.Open(1));
    ServiceContext::GiveDigitizerOptions(&grid, single, DigitizerOptions{});
    EXPECT_EQ(services.Digitizer(0)->OptionCalls(), 1);
    EXPECT_EQ(services.Digitizer(1)->OptionCalls(), 1);
    EXPECT_EQ(single->OptionCalls(), 0);

    grid.Close();
    ServiceContext::GiveDigitizerOptions(&grid, single, DigitizerOptions{});
    ServiceContext::GiveDigitizerOptions(nullptr, single, DigitizerOptions{});
    EXPECT_EQ(single->OptionCalls(), 2);
    ServiceContext::GiveDigitizerOptions(nullptr, nullptr, DigitizerOptions{});
}

// One message from a local channel, waiting up to 5000 ms; anything other than a message gives an
// empty string.
std::string ReadAppMessage(platform::LocalChannel& channel) {
    char buffer[4096];
    const platform::ReadResult result = channel.Read(buffer, sizeof buffer, 5000);
    return result.status == platform::ReadStatus::Message ? std::string(buffer, result.length) : std::string();
}

// At start the service tells the outside application "closedevice" followed by its process id,
// each field NUL-terminated. A "servicerunning" query, sent as 14 bytes with no terminator, gets
// the same message. After a SetTrans the application hears "calibration" and the 16 values, each
// with six decimals, in rows of four separated by a comma, a space and four tabs.
TEST_F(ServiceContextTest, OutsideApplicationHearsCloseDeviceAndEachCalibration) {
    auto served = platform::ListenLocalChannel("qvmultitouch");
    ASSERT_NE(served, nullptr);
    ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    auto app = served->Accept(5000);
    ASSERT_NE(app, nullptr);
    const std::string closeDevice = std::string("closedevice") + '\0' + std::to_string(::getpid()) + '\0';
    EXPECT_EQ(ReadAppMessage(*app), closeDevice);

    // The application asks whether the service runs and is told to let go.
    auto ask = platform::ConnectLocalChannel("qvmultitouchfromapp");
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(ask->Send("servicerunning", 14));
    EXPECT_EQ(ReadAppMessage(*app), closeDevice);

    // Stretched, and moved up so that the middle of the screen stays on it.
    const std::array<double, 16> matrix{1.5, 0, 0, 0, 0, 2.25, 0, 0, 0, 0, 1, 0, -0.125, -18432, 0, 1};
    ASSERT_TRUE(context_->DispatchControlMessage(core_testing::SetTransMessage(matrix)));
    Bytes expected = Named("SetTrans");
    expected.resize(expected.size() + 4, 0);
    EXPECT_EQ(Receive(), expected);
    const std::string text =
        "1.500000,0.000000,0.000000,0.000000, \t\t\t\t0.000000,2.250000,0.000000,0.000000, \t\t\t\t"
        "0.000000,0.000000,1.000000,0.000000, \t\t\t\t-0.125000,-18432.000000,0.000000,1.000000";
    EXPECT_EQ(ReadAppMessage(*app), std::string("calibration") + '\0' + text + '\0');
}

// The gesture side's configured size of 800×450 replaces the frame's 1040×585 in the answer. The
// reply is 52 bytes: the NUL-terminated command name in its first 20 bytes, then the 32-byte
// record.
TEST_F(ServiceContextTest, DeviceInformationAnswersThePanelAndDescribesTheDeviceToUiClients) {
    ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    // The gesture side configures another size for this serial.
    state_->configuredWidth = 800;
    state_->configuredHeight = 450;
    const DeviceInfoRecord record = MakeDeviceInfoRecord(1040, 585, "KXDEMO000001", 0x0123, 7, 9);
    ServiceContext::OnDeviceInfo(record, context_.get());

    const Bytes reply = Receive();
    ASSERT_EQ(reply.size(), 52u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())), "GetHardwareProperty");
    DeviceInfoRecord sent;
    std::memcpy(&sent, reply.data() + 20, sizeof sent);
    EXPECT_EQ(sent.size, 32);
    EXPECT_EQ(sent.width, 800);
    EXPECT_EQ(sent.height, 450);
    EXPECT_STREQ(sent.serial, "KXDEMO000001");
    EXPECT_EQ(sent.version, record.version);

    ASSERT_EQ(state_->deviceInfos.size(), 1u);
    EXPECT_EQ(state_->deviceInfos[0].serial, "KXDEMO000001");
    // A single screen without a display-mode entry: mode 1, one cell, the
    // default reference points scaled to 0..1.
    UiReplyValues layout{0, 1, 1, 1, 0.25, 0.25, 0.75, 0.25, 0.25, 0.75, 0.75, 0.75};
    const std::string described = BuildReplyToUi(
        3, UiReplyValues{0, layout, "KXDEMO000001", static_cast<std::int32_t>(record.version), 9, 0, 0});
    EXPECT_EQ(state_->uiMessages, (std::vector<std::string>{described}));
}

// The configuration places KXCA and KXCB in a 1×2 group. Both members share the group's head
// values and differ only in their row and column, while a serial outside any group gets the
// single-screen head. The empty scenario means that no frame exists.
TEST_F(ServiceContextTest, CompositeMembersAreDescribedByTheirPlaceAndUnknownFramesDoNotJoin) {
    std::string text = kDefaultConfigText;
    text.insert(text.rfind("</multitouch>"),
                "<composite_screen group_id=\"2\" total_row=\"1\" total_col=\"2\">"
                "<physical_screen serial_number=\"KXCA\" row_in_matrix=\"0\" col_in_matrix=\"0\" />"
                "<physical_screen serial_number=\"KXCB\" row_in_matrix=\"0\" col_in_matrix=\"1\" />"
                "</composite_screen>\n");
    dir_.WriteFile("config.xml", text);
    ASSERT_TRUE(GetGestureServerHost().Config().Load(configPath()));
    dir_.WriteFile("none.scenario", "");
    setenv("KORVEX_SIM_FRAMES", (dir_.str() + "none.scenario").c_str(), 1);
    ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);

    struct Row {
        const char* serial;
        UiReplyValues head;
        std::int32_t row;
        std::int32_t column;
    };
    // Each row clears the recorded UI messages, so only the description of that serial is
    // compared.
    for (const Row& row : {Row{"KXCB", {2, 0, 1, 2}, 0, 1}, Row{"KXCA", {2, 0, 1, 2}, 0, 0},
                           Row{"KXSOLO", {0, 1, 1, 1}, 0, 0}}) {
        SCOPED_TRACE(row.serial);
        state_->uiMessages.clear();
        const DeviceInfoRecord record = MakeDeviceInfoRecord(1040, 585, row.serial, 0x0123, 7, 9);
        ServiceContext::OnDeviceInfo(record, context_.get());
        EXPECT_EQ(Receive().size(), 52u);
        UiReplyValues layout = row.head;
        for (double value : {0.25, 0.25, 0.75, 0.25, 0.25, 0.75, 0.75, 0.75}) layout.emplace_back(value);
        EXPECT_EQ(state_->uiMessages,
                  (std::vector<std::string>{BuildReplyToUi(
                      3, UiReplyValues{0, layout, row.serial, static_cast<std::int32_t>(record.version), 9, row.row,
                                       row.column})}));
    }

    // No frame is present: a panel's open of a member fails and says so.
    const auto open = MessageBuilder("OpenComposite")
                          .WideString(u"\\\\?\\hid#vid_7eb4&pid_8e73#none")
                          .WideString(u"KXCA")
                          .Int32(5)
                          .Data();
    ASSERT_TRUE(context_->DispatchControlMessage(open));
    // Opening a member with no frame behind it answers status 1, with the serial and the trailing
    // 5 echoed.
    const auto expected = BuildControlReplyHead("OpenComposite", u"KXCA", 1).Int32(5).Data();
    EXPECT_EQ(Receive(), Bytes(expected.begin(), expected.end()));
    unsetenv("KORVEX_SIM_FRAMES");
}

// The scenario defines one simulated frame, KXR1. Rescale answers status 1 before the frame is
// opened and 0 after OpenUSB succeeds. A serial cut short is refused with an empty serial and
// status 1.
TEST_F(ServiceContextTest, RescaleRunsOnTheOpenFrameAndRefusesAShortPayload) {
    dir_.WriteFile("one.scenario",
                   "frame KXR1 firmware=0x0140 leds=160,90 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n");
    setenv("KORVEX_SIM_FRAMES", (dir_.str() + "one.scenario").c_str(), 1);
    ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    const auto rescale = MessageBuilder("Rescale").WideString(u"KXR1").Data();

    // No device: nothing to reset.
    ASSERT_TRUE(context_->DispatchControlMessage(rescale));
    const auto failed = BuildControlReplyHead("Rescale", u"KXR1", 1).Data();
    EXPECT_EQ(Receive(), Bytes(failed.begin(), failed.end()));

    const std::u16string path = core_testing::FramePathOf(u"KXR1");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(context_->DispatchControlMessage(
        MessageBuilder("OpenUSB").WideString(path).WideString(u"KXR1").Int32(0).Data()));
    const auto opened = BuildControlReplyHead("OpenUSB", u"KXR1", 0).Int32(0).Int32(0).Data();
    EXPECT_EQ(Receive(), Bytes(opened.begin(), opened.end()));

    // This frame has no light-level reset, which counts as done.
    ASSERT_TRUE(context_->DispatchControlMessage(rescale));
    const auto done = BuildControlReplyHead("Rescale", u"KXR1", 0).Data();
    Bytes reply;
    // The frame's description may come first.
    for (int i = 0; i < 3 && reply.size() != done.size(); ++i) reply = Receive();
    EXPECT_EQ(reply, Bytes(done.begin(), done.end()));

    // A serial without its terminator.
    Bytes cut = Named("Rescale");
    cut.push_back('K');
    ASSERT_TRUE(context_->DispatchControlMessage(cut));
    const auto refused = BuildControlReplyHead("Rescale", u"", 1).Data();
    EXPECT_EQ(Receive(), Bytes(refused.begin(), refused.end()));
    unsetenv("KORVEX_SIM_FRAMES");
}

}  // namespace
}  // namespace KX_MT_Service
