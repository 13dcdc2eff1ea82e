// The service program run whole on scenario files, with the test in the
// panel's place on the control channels and listening to what leaves the
// service: the virtual digitizer's reports and the TUIO stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/OpenHidSystem.h"
#include "platform/channel/LocalChannel.h"
#include "platform/digitizer/DigitizerReports.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/e2e/ConsoleRunFixture.h"
#include "service/e2e/ScenarioTouches.h"
#include "service/gesture/server/ExternalCallCodec.h"
#include "service/gesture/translator/SocketTranslator.h"
#include "service/gesture/vocabulary/GestureVocabulary.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/OscTestSupport.h"
#include "testing/TempDir.h"

// A namespace of its own: the test programs compile their sources in batches.
namespace KX_MT_Service::console_e2e {
namespace {

using namespace core_testing;
using core_testing::ConsoleOptions;
using core_testing::ConsoleProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyLimitMs = 30000;

// The frame of the scenarios: fine beams, so that a touch's position is known
// to well under a millimetre before tracking and output.
constexpr double kWidthMm = 1040.0;
constexpr double kHeightMm = 585.0;
constexpr char kSerial[] = "KXE2E1";
// A still touch lands within a millimetre of its place on this frame: its
// shadow is known to a quarter of the LED pitch (1.3 by 1.2 mm) and the beam
// image rounds band edges to its 1.25 mm pixels. The test sees the Y part of
// a moving touch (they move along X, where smoothing lags) and both parts of
// the resting one.
constexpr double kToleranceMm = 1.0;

std::string NameOf(const Bytes& message) {
    return std::string(reinterpret_cast<const char*>(message.data()), strnlen(reinterpret_cast<const char*>(message.data()), message.size()));
}

constexpr e2e::FrameSizeMm kFrameSize{kWidthMm, kHeightMm};
using e2e::ScenarioTouch;

int TouchAt(const std::vector<ScenarioTouch>& touches, double x, double y, double* distance = nullptr) {
    return e2e::TouchAt(touches, kFrameSize, kToleranceMm, x, y, distance);
}

// Two touches swiping in opposite directions and one resting, all down for
// the whole test.
const std::vector<ScenarioTouch> kTouches = {
    {4000, 10000, 28000, 10000},
    {28000, 24000, 4000, 24000},
    {16000, 17000, 16000, 17000},
};

std::string ScenarioText() {
    std::ostringstream text;
    text << "frame " << kSerial << " firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n";
    // The swipe takes 40 s so that it is still moving while the test runs,
    // however slow the machine.
    text << "touch " << kSerial << " start=0 end=40000 from=4000,10000 to=28000,10000 diameter_mm=10\n";
    text << "touch " << kSerial << " start=0 end=40000 from=28000,24000 to=4000,24000 diameter_mm=10\n";
    text << "touch " << kSerial << " start=0 end=40000 from=16000,17000 to=16000,17000 diameter_mm=10\n";
    return text.str();
}

// The calibration the test sends: x' = x / 2 + 8192, y' = y / 2 + 4096, as the
// row vector (x, y, 0, 1) times the matrix.
constexpr double kCalScale = 0.5, kCalDx = 8192, kCalDy = 4096;
Bytes CalibrationMessage() {
    return SetTransMessage({kCalScale, 0, 0, 0, 0, kCalScale, 0, 0, 0, 0, 1, 0, kCalDx, kCalDy, 0, 1});
}

class ConsoleEndToEndTest : public e2e::ConsoleRunFixture {
protected:
    void SetUp() override {
        ConsoleRunFixture::SetUp();
        // The shipped settings with logging on and TUIO off: the test turns
        // it on through "SetParam".
        std::string text = core_testing::WithLogOn(kDefaultConfigText);
        const std::string end = "</multitouch>";
        text.replace(text.rfind(end), end.size(),
                     "<tuio tuio_support=\"false\" flash_tuio_support=\"false\">"
                     "<server type=\"udp\" host=\"127.0.0.1\" port=\"1\" />"
                     "<server type=\"tcp\" host=\"127.0.0.1\" port=\"2\" /></tuio>\n" + end);
        config_ = text;
        WriteConfig("");
        std::ofstream(scenarioPath(), std::ios::trunc) << ScenarioText();
        setenv("KORVEX_RUNTIME_DIR", runtimeDir().c_str(), 1);
    }

    // The settings with extra attributes on the gesture server's element.
    void WriteConfig(const std::string& serverAttributes) const {
        std::string text = config_;
        if (!serverAttributes.empty()) {
            const std::string server = "<server ";
            text.insert(text.find(server) + server.size(), serverAttributes + " ");
        }
        std::ofstream(programDir() + "config.xml", std::ios::trunc) << text;
    }

    // The path the child will list for the scenario's frame: the same
    // simulated frames give the same paths in both processes.
    std::u16string FramePath() const {
        setenv("KORVEX_SIM_FRAMES", scenarioPath().c_str(), 1);
        std::u16string path;
        {
            auto system = OpenHidSystem();
            std::vector<DeviceListEntry> frames;
            if (EnumerateHidDevices(*system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage) >
                0) {
                path = frames.front().path;
            }
        }
        unsetenv("KORVEX_SIM_FRAMES");
        return path;
    }

    std::size_t ContactReportCount() const {
        std::size_t count = 0;
        for (const auto& report : DecodeReportLines(core_testing::ReadTextFile(digitizerLog()))) {
            if (report.kind == platform::DigitizerReportKind::Contacts) ++count;
        }
        return count;
    }

    // Waits, generously, until the digitizer log holds `count` contact reports.
    bool WaitForContactReports(std::size_t count) const {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (ContactReportCount() < count) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string config_;
};

// The panel's end of the control channels.
class Panel {
public:
    bool Listen() {
        commands_ = platform::ListenLocalChannel("KXMultiServerPipeOut");
        replies_ = platform::ListenLocalChannel("KXMultiServerPipeIn");
        return commands_ != nullptr && replies_ != nullptr;
    }
    bool Accept() {
        toService_ = commands_->Accept(kReplyLimitMs);
        fromService_ = replies_->Accept(kReplyLimitMs);
        return toService_ != nullptr && fromService_ != nullptr;
    }
    bool Send(const Bytes& message) { return toService_->Send(message.data(), message.size()); }

    // The next reply of that name; replies of other names on the way are kept.
    std::optional<Bytes> ReplyNamed(const std::string& name) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyLimitMs);
        Bytes buffer(8192);
        while (Clock::now() < deadline) {
            const platform::ReadResult result = fromService_->Read(buffer.data(), buffer.size(), 200);
            if (result.status != platform::ReadStatus::Message) continue;
            Bytes message(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.length));
            if (NameOf(message) == name) return message;
            others_.push_back(std::move(message));
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<platform::LocalChannelListener> commands_;
    std::unique_ptr<platform::LocalChannelListener> replies_;
    std::unique_ptr<platform::LocalChannel> toService_;
    std::unique_ptr<platform::LocalChannel> fromService_;
    std::vector<Bytes> others_;
};

// A TUIO cursor as the stream set it, in the 0..32768 touch space.
struct TuioCursor {
    std::int32_t session;
    double x, y;
};

// Collects the cursors of every "set" message arriving on a UDP port, on a
// thread of its own until it is stopped.
class TuioCollector {
public:
    TuioCollector() : thread_([this] { Run(); }) {}
    ~TuioCollector() { Stop(); }
    int port() const { return sink_.port(); }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<TuioCursor> Cursors() {
        std::lock_guard<std::mutex> guard(lock_);
        return cursors_;
    }

private:
    void Run() {
        osc_test::OscDecoder decoder;
        while (running_) {
            const auto packet = sink_.Receive(100);
            if (!packet) continue;
            const auto messages = decoder.Decode(*packet);
            if (!messages) continue;
            std::lock_guard<std::mutex> guard(lock_);
            for (const osc_test::OscMessage& message : *messages) {
                if (message.path != "/tuio/2Dcur" || message.Command() != "set" || message.args.size() < 4) continue;
                cursors_.push_back({message.Ints().at(0), message.Float(2) * 32768.0, message.Float(3) * 32768.0});
            }
        }
    }

    osc_test::UdpSink sink_;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    std::vector<TuioCursor> cursors_;
    std::thread thread_;
};

// Opens the scenario's frame as the panel does.
void OpenFrame(Panel& panel, const std::u16string& framePath) {
    Bytes openUsb = Named("OpenUSB");
    PutWide(openUsb, framePath);
    PutWide(openUsb, u"KXE2E1");
    PutInt(openUsb, 1);
    ASSERT_TRUE(panel.Send(openUsb));
    const auto opened = panel.ReplyNamed("OpenUSB");
    ASSERT_TRUE(opened.has_value());
    // Name, the serial in UTF-16 with its terminator, then the status.
    EXPECT_EQ(IntAt(*opened, 8 + 14), 0);
}

// TUIO on, to the UDP port on this machine, through the settings record the
// service gave.
void TurnTuioOn(Panel& panel, int udpPort, int tcpPort) {
    ASSERT_TRUE(panel.Send(Named("GetParam")));
    const auto param = panel.ReplyNamed("GetParam");
    ASSERT_TRUE(param.has_value());
    ASSERT_GE(param->size(), 9u + 96u);
    Bytes record(param->begin() + 9, param->begin() + 9 + 96);
    SetIntAt(record, 12, 1);
    std::fill(record.begin() + 16, record.begin() + 48, 0);
    std::memcpy(record.data() + 16, "127.0.0.1", 9);
    SetIntAt(record, 48, udpPort);
    SetIntAt(record, 56, tcpPort);
    Bytes setParam = Named("SetParam");
    setParam.insert(setParam.end(), record.begin(), record.end());
    ASSERT_TRUE(panel.Send(setParam));
    const auto paramSet = panel.ReplyNamed("SetParam");
    ASSERT_TRUE(paramSet.has_value());
    EXPECT_EQ(IntAt(*paramSet, 9), 0);
}

TEST_F(ConsoleEndToEndTest, PanelDrivenRunDeliversTheScenarioTouchesToTheDigitizerAndTuio) {
    const std::u16string framePath = FramePath();
    ASSERT_FALSE(framePath.empty());
    Panel panel;
    ASSERT_TRUE(panel.Listen());
    TuioCollector tuio;
    const int tcpPort = core_testing::FreeLoopbackPort(SOCK_STREAM);

    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(panel.Accept());

    // With the panel connected the service opens only what it is told to.
    OpenFrame(panel, framePath);
    TurnTuioOn(panel, tuio.port(), tcpPort);

    // Enough frames for both touches to be tracked a while; then the
    // calibration, and as many frames again.
    ASSERT_TRUE(WaitForContactReports(150));
    // Counted before the change is sent: whatever arrived by then left
    // through the old matrix.
    const std::size_t beforeCalibration = ContactReportCount();
    const std::size_t cursorsBeforeCalibration = tuio.Cursors().size();
    ASSERT_TRUE(panel.Send(CalibrationMessage()));
    const auto calibrated = panel.ReplyNamed("SetTrans");
    ASSERT_TRUE(calibrated.has_value());
    EXPECT_EQ(IntAt(*calibrated, 9), 0);
    // Points made before the change may still be queued behind it, more of
    // them the slower the machine: the check starts some frames later, counted
    // rather than timed. The resting touch too must come out through the new
    // matrix from there on.
    constexpr std::size_t kInFlight = 100;
    ASSERT_TRUE(WaitForContactReports(beforeCalibration + kInFlight));
    ASSERT_TRUE(net_test::WaitFor([&] { return tuio.Cursors().size() >= cursorsBeforeCalibration + kInFlight; }));
    const std::size_t cursorsAfterCalibration = tuio.Cursors().size();
    const std::size_t afterCalibration = ContactReportCount();
    ASSERT_TRUE(WaitForContactReports(afterCalibration + 150));

    ASSERT_TRUE(panel.Send(Named("quit")));
    EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
    tuio.Stop();

    std::vector<ScenarioTouch> moved;
    for (const ScenarioTouch& touch : kTouches) moved.push_back(touch.Moved(kCalScale, kCalDx, kCalDy));

    // The digitizer's contacts lie on the scenario's touches, before the
    // calibration as sent and after it as the matrix moves them, one id per
    // touch throughout; reports around the change may carry either.
    constexpr std::size_t kSettle = 10;
    std::map<int, std::set<int>> touchesOfId;
    std::map<int, std::set<int>> idsOfTouch;
    std::size_t index = 0;
    std::size_t checked = 0;
    std::size_t movedContacts = 0;
    const auto reports = DecodeReportLines(core_testing::ReadTextFile(digitizerLog()));
    for (const auto& report : reports) {
        if (report.kind != platform::DigitizerReportKind::Contacts) continue;
        const bool before = index + kSettle < beforeCalibration;
        const bool after = index >= afterCalibration;
        ++index;
        if (!before && !after) continue;
        for (const platform::ReportedContact& contact : report.contacts) {
            if (contact.status != platform::ContactStatus::Touching) continue;
            double distance = 0;
            const int touch = TouchAt(before ? kTouches : moved, contact.x, contact.y, &distance);
            ASSERT_GE(touch, 0) << "contact " << int(contact.contactId) << " at " << contact.x << "," << contact.y
                                << (before ? " before" : " after") << " the calibration, " << distance
                                << " mm from the nearest touch";
            touchesOfId[contact.contactId].insert(touch);
            idsOfTouch[touch].insert(contact.contactId);
            ++checked;
            movedContacts += after;
        }
    }
    EXPECT_GE(checked, 400u);
    EXPECT_GE(movedContacts, 200u);
    ASSERT_EQ(idsOfTouch.size(), kTouches.size());
    for (const auto& [touch, ids] : idsOfTouch) EXPECT_EQ(ids.size(), 1u) << "touch " << touch;
    for (const auto& [id, touches] : touchesOfId) EXPECT_EQ(touches.size(), 1u) << "id " << id;
    // Every touch still down at quit is lifted before the digitizer closes.
    ASSERT_FALSE(reports.empty());
    for (const platform::ReportedContact& contact : reports.back().contacts) {
        EXPECT_NE(contact.status, platform::ContactStatus::Touching);
    }

    // The TUIO cursors follow the touches, before the calibration as sent and
    // after it as the matrix moves them, one session per touch throughout;
    // bundles around the change may carry either.
    const std::vector<TuioCursor> cursors = tuio.Cursors();
    ASSERT_GE(cursorsBeforeCalibration, 50u);
    ASSERT_GE(cursors.size(), cursorsAfterCalibration + 50);
    std::map<std::int32_t, std::set<int>> touchesOfSession;
    std::map<int, std::set<std::int32_t>> sessionsOfTouch;
    std::size_t movedCursors = 0;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        const bool before = i + kSettle < cursorsBeforeCalibration;
        const bool after = i >= cursorsAfterCalibration;
        if (!before && !after) continue;
        const TuioCursor& cursor = cursors[i];
        double distance = 0;
        const int touch = TouchAt(before ? kTouches : moved, cursor.x, cursor.y, &distance);
        ASSERT_GE(touch, 0) << "cursor " << cursor.session << " at " << cursor.x << "," << cursor.y
                            << (before ? " before" : " after") << " the calibration, " << distance
                            << " mm from the nearest touch";
        touchesOfSession[cursor.session].insert(touch);
        sessionsOfTouch[touch].insert(cursor.session);
        movedCursors += after;
    }
    EXPECT_GE(movedCursors, 40u);
    ASSERT_EQ(sessionsOfTouch.size(), kTouches.size());
    for (const auto& [touch, sessions] : sessionsOfTouch) EXPECT_EQ(sessions.size(), 1u) << "touch " << touch;
    for (const auto& [session, touches] : touchesOfSession) EXPECT_EQ(touches.size(), 1u) << "session " << session;
}

TEST_F(ConsoleEndToEndTest, ThePanelTurnsTuioOnInTheShippedSettings) {
    // The settings file as the build places it beside the programs.
    std::filesystem::copy_file(std::filesystem::path(KORVEX_CONSOLE_PATH).parent_path() / "config.xml",
                               programDir() + "config.xml", std::filesystem::copy_options::overwrite_existing);
    const std::u16string framePath = FramePath();
    ASSERT_FALSE(framePath.empty());
    Panel panel;
    ASSERT_TRUE(panel.Listen());
    TuioCollector tuio;
    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(panel.Accept());
    OpenFrame(panel, framePath);
    TurnTuioOn(panel, tuio.port(), core_testing::FreeLoopbackPort(SOCK_STREAM));

    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (tuio.Cursors().size() < 100 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(panel.Send(Named("quit")));
    EXPECT_EQ(console.WaitExit(kQuitLimit), 0);
    tuio.Stop();
    const std::vector<TuioCursor> cursors = tuio.Cursors();
    ASSERT_GE(cursors.size(), 100u);
    std::set<int> touches;
    for (const TuioCursor& cursor : cursors) {
        double distance = 0;
        const int touch = TouchAt(kTouches, cursor.x, cursor.y, &distance);
        ASSERT_GE(touch, 0) << "cursor at " << cursor.x << "," << cursor.y << ", " << distance << " mm away";
        touches.insert(touch);
    }
    EXPECT_EQ(touches.size(), kTouches.size());
    // The change was saved into the shipped file's section, in the user's copy;
    // the shipped file stays as shipped.
    const std::string shipped =
        core_testing::ReadTextFile((std::filesystem::path(KORVEX_CONSOLE_PATH).parent_path() / "config.xml").string());
    EXPECT_EQ(core_testing::ReadTextFile(programDir() + "config.xml"), shipped);
    const std::string saved = core_testing::ReadTextFile(userConfig());
    EXPECT_NE(saved.find("<tuio "), std::string::npos) << saved;
    EXPECT_NE(saved.find("tuio_support=\"true\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("port=\"" + std::to_string(tuio.port()) + "\""), std::string::npos) << saved;
}

// The numbers of an invoke message's arguments, in order.
std::vector<double> InvokeNumbers(const std::string& message) {
    std::vector<double> numbers;
    for (std::size_t at = message.find("<number>"); at != std::string::npos; at = message.find("<number>", at)) {
        at += 8;
        numbers.push_back(std::stod(message.substr(at, message.find('<', at) - at)));
    }
    return numbers;
}

TEST_F(ConsoleEndToEndTest, SdkClientReceivesTheTouchesAndGesturesOfASwipeAndAZoom) {
    const int port = core_testing::FreeLoopbackPort(SOCK_STREAM);
    WriteConfig("socket_port=\"" + std::to_string(port) + "\"");
    // One finger swiping right, then two fingers moving apart.
    std::ofstream(scenarioPath(), std::ios::trunc)
        << "frame " << kSerial << " firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n"
        << "touch " << kSerial << " start=3000 end=3800 from=6000,16000 to=22000,16000 diameter_mm=10\n"
        << "touch " << kSerial << " start=5000 end=6500 from=14000,16000 to=6000,16000 diameter_mm=10\n"
        << "touch " << kSerial << " start=5000 end=6500 from=18000,16000 to=26000,16000 diameter_mm=10\n";

    ConsoleProcess console(Options());
    ASSERT_TRUE(console.Started());
    // The server listens once the service has read its settings.
    std::unique_ptr<net_test::LoopbackPeer> peer;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool connected = false;
    for (;;) {
        peer = std::make_unique<net_test::LoopbackPeer>();
        connected = peer->Connect(static_cast<unsigned>(port));
        if (connected || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    net_test::LoopbackPeer& client = *peer;
    ASSERT_TRUE(connected);
    // Every touch and every gesture.
    ASSERT_TRUE(client.SendMessage(
        BuildInvokeXml("send_request", EncodeXmlObject({{"type", CallArgument::FromInt(kClientAllTouches | kClientAllGestures)}}))));

    std::vector<std::string> messages;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        if (auto message = client.ReadMessage(200)) messages.push_back(std::move(*message));
    }
    ASSERT_TRUE(console.Send(Named("quit")));
    EXPECT_EQ(console.WaitExit(kQuitLimit), 0);

    // The gestures as their names, and the zoom's finger distances.
    std::vector<std::string> gestures;
    std::vector<double> spreads;
    int frames = 0;
    for (const std::string& message : messages) {
        if (message.rfind("<invoke name='frame'", 0) == 0) ++frames;
        if (message.rfind("<invoke name='gesture'", 0) != 0) continue;
        const std::vector<double> numbers = InvokeNumbers(message);
        ASSERT_GE(numbers.size(), 2u) << message;
        const int code = static_cast<int>(numbers[0]);
        if (code < 0) continue;  // steps that are no gesture of their own
        gestures.push_back(code == ClientGestureCode(GestureCodeFromName("touchend")) ? "touchend" : GestureCodeName(code));
        if (gestures.back() == "splitapart") {
            ASSERT_EQ(numbers.size(), 8u) << message;
            spreads.push_back(std::hypot(numbers[6] - numbers[4], numbers[7] - numbers[5]));
        }
    }
    // The touches arrive frame by frame.
    EXPECT_GE(frames, 50);
    auto first = [&](const std::string& name, std::size_t from = 0) {
        for (std::size_t i = from; i < gestures.size(); ++i) {
            if (gestures[i] == name) return i;
        }
        return gestures.size();
    };
    // The swipe: one finger down, moving right, up; then the zoom: the two
    // fingers move apart until they end.
    const std::size_t down = first("down");
    const std::size_t right = first("moveright", down);
    const std::size_t up = first("up", right);
    const std::size_t apart = first("splitapart", up);
    const std::size_t splitEnd = first("splitend", apart);
    ASSERT_LT(down, gestures.size());
    ASSERT_LT(right, gestures.size());
    ASSERT_LT(up, gestures.size());
    ASSERT_LT(apart, gestures.size());
    EXPECT_LT(splitEnd, gestures.size());
    EXPECT_EQ(first("touchstart"), 0u);
    EXPECT_LT(first("touchend", splitEnd), gestures.size());
    ASSERT_GE(spreads.size(), 3u);
    EXPECT_GT(spreads.back(), spreads.front() * 1.5);
}

}  // namespace
}  // namespace KX_MT_Service::console_e2e
