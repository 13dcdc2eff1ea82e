/*
 * Tests the point path end to end: a ServiceContext starts over a temporary config.xml, which is
 * the default config text plus elements added by the test, with a fake gesture layer whose state
 * records each gate call. Records are fed in through the static OnSinglePoint callback, and TUIO
 * output is caught by a UDP sink and decoded from OSC. Settings changes go through
 * DispatchControlMessage, and digitizer reports are read back from a hex log file. SetUp installs
 * the fake layer before any Start, and TearDown destroys the context before the host.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/digitizer/DigitizerReports.h"
#include "service/config/DefaultConfigText.h"
#include "service/core/ServiceContext.h"
#include "service/core/testing/ConsoleTestSupport.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/SettingsStore.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "service/net/NetTestSupport.h"
#include "service/tuio/OscTestSupport.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using facade_testing::FakeLayerState;
using facade_testing::MakeFakeLayer;
using osc_test::OscBundleBuilder;
using osc_test::OscDecoder;
using osc_test::UdpSink;

// Every record has a fixed 100 by 100 size, so each expected gate call ends in 100, 100. x and y
// default to 0 for frame markers.
TouchPointData Record(int id, int type, int x = 0, int y = 0) {
    TouchPointData record;
    record.id = id;
    record.type = type;
    record.x = x;
    record.y = y;
    record.w = 100;
    record.h = 100;
    return record;
}

// Turns each pair of hex digits into one byte. A trailing odd digit is dropped, and a pair with no
// leading hex digit makes std::stoi throw.
std::vector<std::uint8_t> FromHex(const std::string& line) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Decodes one report per newline-ended line of the log; any text after the last newline is
// ignored.
std::vector<platform::DecodedDigitizerReport> DecodeLog(const std::string& text) {
    std::vector<platform::DecodedDigitizerReport> reports;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        reports.push_back(platform::DecodeDigitizerReport(FromHex(text.substr(start, end - start))));
        start = end + 1;
    }
    return reports;
}

// A context with the fake gesture layer, over a "config.xml" that a test
// extends with its own elements.
class ServiceOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime directory is placed inside the temporary directory. Any host left by an
        // earlier test is destroyed before the fake layer goes in, so state_ sees only this test's
        // calls.
        setenv("KORVEX_RUNTIME_DIR", (dir_.str() + "run").c_str(), 1);
        DestroyGestureServerHost();
        InstallGestureLayer(MakeFakeLayer(state_));
        GetSendInputExecutor()->SetEnabled(true);
    }

    void TearDown() override {
        // The context goes before the host it was started against. The digitizer log variable is
        // cleared so the next test does not inherit it.
        context_.reset();
        DestroyGestureServerHost();
        InstallGestureLayer({});
        unsetenv("KORVEX_DIGITIZER_LOG");
    }

    // Inserts extra just before the last closing multitouch tag, loads that file into the host
    // config, then starts the servers. A failed ASSERT here returns only from this helper, so the
    // test goes on running and context_ may be null.
    void Start(const std::string& extra) {
        std::string text = kDefaultConfigText;
        text.insert(text.rfind("</multitouch>"), extra);
        dir_.WriteFile("config.xml", text);
        ASSERT_TRUE(GetGestureServerHost().Config().Load(configPath()));
        context_ = std::make_unique<ServiceContext>();
        ASSERT_EQ(context_->StartServers(kDefaultConfigText, configPath()), 0);
    }

    std::string configPath() const { return dir_.str() + "config.xml"; }

    void Feed(const std::vector<TouchPointData>& records) {
        // Uses the same static entry as the TUIO clients, so each frame end wakes the handler.
        for (const TouchPointData& record : records) ServiceContext::OnSinglePoint(&record, context_.get());
    }

    // Every cursor "set" of the packets that arrive until the sink stays quiet.
    std::vector<osc_test::OscMessage> CursorSets(UdpSink& sink) {
        std::vector<osc_test::OscMessage> sets;
        OscDecoder decoder;
        // Waits up to 2000 ms for the first packet and 300 ms for each later one, so collection
        // ends after 300 ms of quiet. Packets that do not decode are skipped.
        for (auto packet = sink.Receive(2000); packet; packet = sink.Receive(300)) {
            const auto messages = decoder.Decode(*packet);
            if (!messages) continue;
            for (const auto& message : *messages) {
                if (message.path == "/tuio/2Dcur" && message.Command() == "set") sets.push_back(message);
            }
        }
        return sets;
    }

    testing_support::TempDir dir_;
    std::shared_ptr<FakeLayerState> state_ = std::make_shared<FakeLayerState>();
    std::unique_ptr<ServiceContext> context_;
};

// The down at 16384, 8192 must give exactly one cursor set at 0.5, 0.25. gateCalls is read only
// after ShutdownService.
TEST_F(ServiceOutputsTest, EverySinglePointReachesTheTuioOutputAndTheGateOnce) {
    UdpSink sink;
    Start("<tuio tuio_support=\"true\" flash_tuio_support=\"false\"><server type=\"udp\" host=\"127.0.0.1\" port=\"" +
          std::to_string(sink.port()) + "\"/></tuio>");
    Feed({Record(1, kFrameBegin), Record(0, kTouchDown, 16384, 8192), Record(1, kFrameEnd)});
    const auto sets = CursorSets(sink);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NEAR(sets[0].Float(2), 0.5f, 1e-3);
    EXPECT_NEAR(sets[0].Float(3), 0.25f, 1e-3);

    context_->ShutdownService();
    // Without a digitizer the gate still sees each record, in order.
    const std::vector<std::vector<int>> expected = {
        {1, kFrameBegin, 0, 0, 100, 100}, {0, kTouchDown, 16384, 8192, 100, 100}, {1, kFrameEnd, 0, 0, 100, 100}};
    EXPECT_EQ(state_->gateCalls, expected);
}

// With tuio_support false the first frame gives no packet within 300 ms. A SetParam message with
// the sink's host and port then makes ApplyTuioSettings reload the targets and start the server,
// so the move to y 24576 arrives as 0.75.
TEST_F(ServiceOutputsTest, NewSettingsStartTheUdpOutputWithTheConfiguredTargets) {
    UdpSink sink;
    Start("<tuio tuio_support=\"false\" flash_tuio_support=\"false\"><server type=\"udp\" host=\"127.0.0.1\" port=\"" +
          std::to_string(sink.port()) + "\"/></tuio>");
    Feed({Record(1, kFrameBegin), Record(0, kTouchDown, 8192, 8192), Record(1, kFrameEnd)});
    EXPECT_FALSE(sink.Receive(300).has_value());

    ServiceSettings settings;
    FillSettings(settings);
    settings.tuio_support = 1;
    settings.udp_port = sink.port();
    SetSettingsHost(settings, "127.0.0.1");
    ASSERT_TRUE(context_->DispatchControlMessage(core_testing::SetParamMessage(settings)));

    Feed({Record(2, kFrameBegin), Record(0, kTouchMove, 8192, 24576), Record(2, kFrameEnd)});
    const auto sets = CursorSets(sink);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NEAR(sets[0].Float(3), 0.75f, 1e-3);
}

// The Flash XML server gives touches to any program of this machine, so it
// listens only while "FlashTuio Support" is on.
TEST_F(ServiceOutputsTest, TheFlashXmlServerListensOnlyWhileTurnedOn) {
    const auto listens = [](int port) { return net_test::LoopbackPeer().Connect(static_cast<unsigned>(port)); };
    const int port = core_testing::FreeLoopbackPort(SOCK_STREAM);
    Start("<tuio tuio_support=\"false\" flash_tuio_support=\"false\"><server type=\"tcp\" host=\"127.0.0.1\" port=\"" +
          std::to_string(port) + "\"/></tuio>");
    EXPECT_FALSE(listens(port)) << "listening as the settings say it is off";
    // Sends full settings from FillSettings with only flash_tuio_support and tcp_port changed, so
    // 1 starts the Flash server on port and 0 stops it. The ASSERT inside returns only from the
    // lambda.
    const auto apply = [&](int flash) {
        ServiceSettings settings;
        FillSettings(settings);
        settings.flash_tuio_support = flash;
        settings.tcp_port = port;
        ASSERT_TRUE(context_->DispatchControlMessage(core_testing::SetParamMessage(settings)));
    };
    apply(1);
    EXPECT_TRUE(listens(port));
    apply(0);
    EXPECT_FALSE(listens(port)) << "still listening once turned off";
}

// The log variable is set before Start, so the digitizer's reports are written as hex lines that
// DecodeLog reads.
TEST_F(ServiceOutputsTest, TuioSourceTouchesReachAVirtualDigitizerAndAreLiftedAtShutdown) {
    setenv("KORVEX_DIGITIZER_LOG", (dir_.str() + "digitizer.log").c_str(), 1);
    const int port = core_testing::FreeLoopbackPort(SOCK_DGRAM);
    Start("<touchdatasource type=\"tuio\"><tuioclient type=\"udp\" host=\"127.0.0.1\" port=\"" +
          std::to_string(port) + "\"/></touchdatasource>");
    // The same config.xml is parsed again. Its tuio source must come out as the connected kind,
    // and it must leave a virtual digitizer in place.
    ASSERT_TRUE(context_->SelectTouchDataSource(dir_.ReadFile("config.xml")));
    ASSERT_NE(context_->SingleDigitizer(), nullptr);

    // One OSC bundle: cursor 3 alive, set at the centre, frame sequence 1.
    osc_test::SendDatagram(port, OscBundleBuilder().Alive({3}).Set(3, 0.5f, 0.5f).Fseq(1).Bytes());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms with a 5-second limit. On timeout the test goes on, and the assertions
    // below decide the result.
    while (dir_.ReadFile("digitizer.log").find('\n', 129) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    context_->ShutdownService();

    const auto reports = DecodeLog(dir_.ReadFile("digitizer.log"));
    // The first report must be the open, no report may be invalid, some contact must be touching,
    // and the last report's last contact must not be.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().kind, platform::DigitizerReportKind::Open);
    bool touched = false;
    for (const auto& report : reports) {
        ASSERT_NE(report.kind, platform::DigitizerReportKind::Invalid);
        for (const auto& contact : report.contacts) {
            touched = touched || contact.status == platform::ContactStatus::Touching;
        }
    }
    EXPECT_TRUE(touched);
    // The touch left down by the source is lifted before the digitizer closes.
    ASSERT_FALSE(reports.back().contacts.empty());
    EXPECT_NE(reports.back().contacts.back().status, platform::ContactStatus::Touching);
}

}  // namespace
}  // namespace KX_MT_Service
