/*
 * Drives a GestureWindowServer from gesture_test::ServerFixture, through loopback clients and
 * direct calls, and checks the outcomes exactly: replies, pushed touches, frames and gestures,
 * translator bindings and log text. Clients send either invoke XML built with BuildInvokeXml and
 * the EncodeXml helpers, or comma-separated text requests. The fixture's Request helper sends one
 * of these and gathers what comes back into received, which tests clear between steps.
 * Configuration loads go through LoadConfiguration directly or through a client's send_request.
 * The fixture records the process priorities loads set, so tests can tell when loads finished and
 * in what order. Touches enter through OnTouch and gestures through OnGesture, and the fixture's
 * fake process and window tables decide which application lies under a finger.
 */
#include "service/gesture/server/GestureWindowServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock/FakeClock.h"
#include "service/gesture/server/testing/ServerFixture.h"
#include "service/gesture/server/testing/TouchInvoke.h"
#include "service/gesture/vocabulary/GestureClientEncoding.h"
#include "service/gesture/vocabulary/GestureVocabulary.h"
#include "service/net/MessageSplitter.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

using gesture_test::FullHdArea;
using gesture_test::kBuildStamp;

// Wraps server attributes and a body into the smallest document LoadConfiguration accepts. An
// empty attribute string leaves socket_port unset, and PortZeroStopsTheServer shows that such a
// load stops the listener.
std::string Config(const std::string& serverAttributes, const std::string& body) {
    return "<config><server " + serverAttributes + ">" + body + "</server></config>";
}

// The three translators most loads name. Without "default" a load fails (see
// LoadsTheServerConfiguration), "global" is used with enable_global_gesture, and "painter" is the
// one tests bind applications to.
const std::string kTranslators =
    R"(<translator name="default"/><translator name="global"/><translator name="painter"/>)";

using gesture_test::Touch;

// Builds a send_request invoke whose single argument is an object of the given fields. An empty
// map still yields an object, which the server reads as a request with every field missing.
std::string SendRequest(const CallArgumentMap& fields) {
    return BuildInvokeXml("send_request", EncodeXmlObject(fields));
}

// Every test runs against the fixture's listening server. Tests that load a configuration over a
// client connection add SamePort() to the attributes.
class GestureWindowServerTest : public gesture_test::ServerFixture {
protected:
    // A configuration attribute that keeps the server on its port, so that a
    // load does not stop it under the test.
    std::string SamePort() const { return "socket_port=\"" + std::to_string(server->ListeningPort()) + "\""; }
};

// Pins the greeting byte for byte, including the single-quoted name and the double-quoted
// returntype. Other tests compare a newcomer's first message to BuildVersionMessage("version"), so
// a change here changes what every client reads first.
TEST_F(GestureWindowServerTest, VersionMessageIsExact) {
    EXPECT_EQ(server->BuildVersionMessage("version"),
              "<invoke name='version' returntype=\"xml\"><arguments><number>4</number><number>1308</number>"
              "<number>1</number><number>9172</number><string>Sep 25 2013 17:06:02</string></arguments></invoke>");
}

TEST_F(GestureWindowServerTest, NewClientListensToAllTouchesPerPoint) {
    int socket = -1;
    // Connect fills socket with the descriptor the server keys the connection by; ClientTranslator
    // and ClientSockets both take that value.
    auto client = Connect(&socket);
    const auto translator = server->ClientTranslator(socket);
    ASSERT_NE(translator, nullptr);
    // A fresh connection already owns a translator that takes every touch at version 256, before
    // it sends any request.
    EXPECT_EQ(translator->Flags(), kClientAllTouches);
    EXPECT_EQ(translator->Version(), 256);

    // The state 4 and state 5 calls bracket one down point. A per-point client at version 256
    // receives only the point, with no frame message around it.
    server->OnTouch(-1, 4, 77, 0, 0, 0);
    server->OnTouch(1, 0, 16384, 16384, 100, 100);
    server->OnTouch(-1, 5, 0, 0, 0, 0);
    // 16384 on each axis comes out as 960 and 540, half of the 1920 by 1080 area, and the 100 by
    // 100 size as 5 and 3.
    EXPECT_EQ(client->ReadMessage(), Touch("multiTouch", {1, 0, 960, 540, 5, 3}));
    Request(*client, BuildInvokeXml("get_resolution", ""));
    // The only pushed message was already read, so this request gathers nothing else.
    EXPECT_TRUE(received.empty());
}

TEST_F(GestureWindowServerTest, ResolutionAnswerIsExact) {
    auto client = Connect();
    // Sent without Request, so the reply is read straight from the socket and compared whole.
    ASSERT_TRUE(client->SendMessage(BuildInvokeXml("get_resolution", "")));
    EXPECT_EQ(client->ReadMessage(),
              "<invoke name='resolution' returntype=\"xml\"><arguments><object><property id=\"x\"><number>1920</number>"
              "</property><property id=\"y\"><number>1080</number></property></object></arguments></invoke>");
}

TEST_F(GestureWindowServerTest, FrameClientGetsFramesAndDeviceInformation) {
    int socket = -1;
    auto client = Connect(&socket);
    // Type 2 with version 258 makes the connection a frame client; the version is stored exactly
    // as sent.
    Request(*client, SendRequest({{"type", CallArgument::FromInt(2)}, {"version", CallArgument::FromInt(258)}}));
    EXPECT_EQ(server->ClientTranslator(socket)->Version(), 258);

    // A device report reaches the frame client at once as an information invoke: width, height and
    // name, followed by two empty strings.
    server->SetDeviceInfo(300, 200, "KX-1");
    EXPECT_EQ(client->ReadMessage(), BuildInvokeXml("information", EncodeXmlInteger(300) + EncodeXmlInteger(200) +
                                                                       EncodeXmlString("KX-1") + EncodeXmlString("") +
                                                                       EncodeXmlString("")));
    // The state 4 call opens frame 7. The frame message carries that number, a zero, and the
    // points collected until the state 5 call closes it.
    server->OnTouch(7, 4, 0, 0, 0, 0);
    server->OnTouch(1, 0, 0, 0, 10, 10);
    server->OnTouch(-1, 5, 0, 0, 0, 0);
    // The expected point is built with TouchRecordToArguments from an all-zero record, matching
    // the zero coordinates and sizes sent.
    const std::string points = EncodeXmlArray({CallArgument::FromArray(TouchRecordToArguments({1, 0, 0, 0, 0}, 0))});
    EXPECT_EQ(client->ReadMessage(),
              BuildInvokeXml("frame", EncodeXmlInteger(7) + EncodeXmlInteger(0) + points));
    // Registration again while a device is known sends it at once.
    Request(*client, SendRequest({{"type", CallArgument::FromInt(2)}, {"version", CallArgument::FromInt(259)}}));
    // Registering again while a device is known repeats the information invoke, and that is the
    // only message gathered.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("<invoke name='information'", 0), 0u);
}

TEST_F(GestureWindowServerTest, GestureClientGetsEveryGesture) {
    auto client = Connect();
    Request(*client, SendRequest({{"type", CallArgument::FromInt(8)}}));
    // Two parameters of 16384 each. The expected text comes from FormatGestureForClient over the
    // full HD area, so the server must pass gestures through that same formatter.
    GestureRecord record(2);
    record.code = static_cast<GestureCode>(GestureCodeFromName("down"));
    record.params = {16384, 16384};
    server->OnGesture(record);
    EXPECT_EQ(client->ReadMessage(), BuildInvokeXml("gesture", FormatGestureForClient(record, FullHdArea())));
}

TEST_F(GestureWindowServerTest, SendRequestNormalisesFlags) {
    int socket = -1;
    auto client = Connect(&socket);
    // Each row is sent in turn on one connection and the stored flags are read back. Where 2 is
    // set, 1 is dropped (3 gives 2), and where 8 is set, 4 is dropped (12 gives 8). Zero becomes
    // 1, the double 5.7 is cut to 5, and a missing type counts as -1 with the 1 and 4 bits
    // cleared.
    const struct {
        CallArgumentMap fields;
        std::int32_t flags;
    } cases[] = {
        {{{"type", CallArgument::FromInt(3)}}, 2},
        {{{"type", CallArgument::FromInt(12)}}, 8},
        {{{"type", CallArgument::FromInt(0)}}, 1},
        {{{"type", CallArgument::FromDouble(5.7)}}, 5},
        {{}, -1 & ~1 & ~4},
    };
    for (const auto& c : cases) {
        Request(*client, SendRequest(c.fields));
        EXPECT_EQ(server->ClientTranslator(socket)->Flags(), c.flags);
    }
}

TEST_F(GestureWindowServerTest, TextRequests) {
    // Two process ids share one executable, so text requests naming either id can end on one
    // translator under one name.
    processes.processes[88] = {"/opt/apps/viewer"};
    processes.processes[1234] = {"/opt/apps/viewer"};
    int socket = -1;
    auto client = Connect(&socket);
    // Rows run in order against one connection, and each row expects the flags left after it. The
    // five-field second row is refused and leaves the 2 set by the first row. The third row, whose
    // trailing comma makes six fields, sets 1.
    const struct {
        std::string text;
        int result;
        std::int32_t flags;
    } cases[] = {
        {"2,,,,,,,", 0, 2},
        {"1,viewer.exe,1234,,x", -1, 2},
        {"1,viewer.exe,1234,,x,", 0, 1},
        {" 1,viewer.exe,1234,,x,", -1, 1},
        {"", -1, 1},
        {"5", -1, 1},
        {"2,," + std::string(1100, ' ') + ",,,,", -1, 1},
        {"1,C:\\Apps\\Viewer.EXE,88,,,", 0, 1},
    };
    for (const auto& c : cases) {
        // Texts starting with a digit go to HandleTextRequest and all others to
        // HandleInvokeRequest. The leading-space row and the empty row therefore fail as invoke
        // messages.
        const int result = (!c.text.empty() && c.text[0] >= '0' && c.text[0] <= '9')
                               ? server->HandleTextRequest(c.text, socket)
                               : server->HandleInvokeRequest(c.text, socket);
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(server->ClientTranslator(socket)->Flags(), c.flags) << c.text;
    }
    // After the last row, the name is lowered and cut to its final path part, "viewer.exe", and
    // the process id is 88. The earlier binding of 1234 stays on the same translator.
    const auto translator = server->ClientTranslator(socket);
    EXPECT_EQ(translator->Name(), "viewer.exe");
    EXPECT_EQ(translator->ProcessId(), 88);
    EXPECT_EQ(server->Selector().ProcessTranslator(88), translator);
    EXPECT_EQ(server->Selector().ProcessTranslator(1234), translator);
    // Looking up the bare name "viewer" finds the entry registered as "viewer.exe".
    EXPECT_EQ(server->Selector().FindAppTranslator("viewer", "", ""), translator);
    // A socket with no connection behind it gets -1, even for a text that gave a real client 0.
    EXPECT_EQ(server->HandleTextRequest("2,,,,,,,", 9999), -1);
}

TEST_F(GestureWindowServerTest, ThresholdAndRawResolutionRequests) {
    int socket = -1;
    auto client = Connect(&socket);
    // move_threshold 6 is stored on the client's translator and read back as the double 6.0.
    Request(*client, BuildInvokeXml("send_threshold", EncodeXmlObject({{"move_threshold", CallArgument::FromInt(6)}})));
    Request(*client, BuildInvokeXml("set_rawdata_resolution", EncodeXmlObject({{"x", CallArgument::FromInt(1000)},
                                                                               {"y", CallArgument::FromInt(500)}})));
    // A resolution object without y changes nothing, so 1000 by 500 stays in force. 16384 then
    // lands at 500 and 250, and the size 100 at 3 and 1.
    Request(*client, BuildInvokeXml("set_rawdata_resolution", EncodeXmlObject({{"x", CallArgument::FromInt(1)}})));
    EXPECT_EQ(server->ClientTranslator(socket)->MoveThreshold(), 6.0);
    server->OnTouch(3, 0, 16384, 16384, 100, 100);
    EXPECT_EQ(client->ReadMessage(), Touch("multiTouch", {3, 0, 500, 250, 3, 1}));
}

// Requests whose arguments are of the wrong kind are dropped without a word to
// the client, as is a text that is no invoke message; the client stays, and is
// answered and served as before.
TEST_F(GestureWindowServerTest, WronglyTypedRequestsGetNoReplyAndLeaveTheClientServed) {
    // Captures the log so the final check can show that none of the dropped requests was logged as
    // invalid.
    net_test::LogCapture log;
    std::atomic<int> uiCalls{0};
    // Counts hook calls; a ui_command that reached the hook despite a wrong argument would show in
    // the count at the end.
    server->SetUiCommandHook([&](ClientSocket, std::int32_t, const UiReplyValues&) { ++uiCalls; });
    int socket = -1;
    auto client = Connect(&socket);
    // Taken before any request, so each row can be compared to the untouched value.
    const double threshold = server->ClientTranslator(socket)->MoveThreshold();
    const auto object = [](const char* key, CallArgument value) { return EncodeXmlObject({{key, std::move(value)}}); };
    // Gives the field a valid bound-touches type, so the field's own kind is the only thing wrong
    // with the request.
    const auto bound = [](const char* key, CallArgument value) {
        return SendRequest({{"type", CallArgument::FromInt(kClientBoundTouches)}, {key, std::move(value)}});
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"send_request with a string", BuildInvokeXml("send_request", EncodeXmlString("8"))},
        {"send_request with a type that is a string", SendRequest({{"type", CallArgument::FromText("8")}})},
        {"send_request with a version that is a string", SendRequest({{"version", CallArgument::FromText("258")}})},
        {"send_request with an app_name that is a number", bound("app_name", CallArgument::FromInt(5))},
        {"send_request with a process_id that is a string", bound("process_id", CallArgument::FromText("88"))},
        {"send_request with a param that is a number",
         SendRequest({{"type", CallArgument::FromInt(kClientLoadConfig | kClientAllTouches)},
                      {"param", CallArgument::FromInt(1)}})},
        {"send_threshold with a bare number", BuildInvokeXml("send_threshold", EncodeXmlInteger(3))},
        {"send_threshold with a string", BuildInvokeXml("send_threshold", object("move_threshold",
                                                                                  CallArgument::FromText("3")))},
        {"set_rawdata_resolution with a string",
         BuildInvokeXml("set_rawdata_resolution", EncodeXmlObject({{"x", CallArgument::FromText("a")},
                                                                   {"y", CallArgument::FromInt(1)}}))},
        {"set_rawdata_resolution with an array",
         BuildInvokeXml("set_rawdata_resolution", EncodeXmlArray({CallArgument::FromInt(1), CallArgument::FromInt(1)}))},
        {"ui_command with a string", BuildInvokeXml("ui_command", EncodeXmlString("3"))},
        {"ui_command 3 with a string", BuildInvokeXml("ui_command", EncodeXmlInteger(3) + EncodeXmlString("x"))},
        {"ui_command 4 with an object", BuildInvokeXml("ui_command", EncodeXmlInteger(4) +
                                                                         object("a", CallArgument::FromInt(1)))},
        {"ui_command 4 with an object in its list",
         BuildInvokeXml("ui_command", EncodeXmlInteger(4) +
                                          EncodeXmlArray({CallArgument::FromObject({{"a", CallArgument::FromText("KX1")}})}))},
        {"ui_command 7 with a boolean in its list",
         BuildInvokeXml("ui_command", EncodeXmlInteger(7) + EncodeXmlArray({CallArgument::FromBool(true)}))},
        {"ui_command 2 with a null in a nested list",
         BuildInvokeXml("ui_command", EncodeXmlInteger(2) +
                                          EncodeXmlArray({CallArgument::FromInt(0),
                                                          CallArgument::FromArray({CallArgument()})}))},
        {"ui_command 3 with a boolean in its list",
         BuildInvokeXml("ui_command", EncodeXmlInteger(3) + EncodeXmlArray({CallArgument::FromBool(false)}))},
        {"a text that is no invoke message", "\xFF\xFE"},
    };
    // Each row starts from an empty gather. It must leave no reply, and the translator must stay
    // exactly as a new connection has it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        Request(*client, c.text);
        EXPECT_EQ(received, std::vector<std::string>{});
        const auto translator = server->ClientTranslator(socket);
        ASSERT_NE(translator, nullptr);
        EXPECT_EQ(translator->Flags(), kClientAllTouches);
        EXPECT_EQ(translator->Version(), 256);
        EXPECT_EQ(translator->MoveThreshold(), threshold);
    }
    // None of the ui_command rows reached the hook.
    EXPECT_EQ(uiCalls.load(), 0);
    // Not made a user-interface client by the dropped "ui_command" 3.
    server->SendToUiClients("reply");
    // Pushed touches still come, unscaled by the dropped resolutions.
    server->OnTouch(1, 0, 16384, 16384, 100, 100);
    // Unscaled means the full HD mapping: 16384 gives 960 and 540.
    EXPECT_EQ(client->ReadMessage(), Touch("multiTouch", {1, 0, 960, 540, 5, 3}));
    // A good request on the same connection still takes effect.
    received.clear();
    Request(*client, SendRequest({{"type", CallArgument::FromInt(8)}, {"version", CallArgument::FromInt(258)}}));
    EXPECT_EQ(received, std::vector<std::string>{});
    EXPECT_EQ(server->ClientTranslator(socket)->Flags(), 8);
    EXPECT_EQ(server->ClientTranslator(socket)->Version(), 258);
    // This one log check covers every row, the non-XML bytes included.
    EXPECT_EQ(log.Text().find(" invalid request:"), std::string::npos) << log.Text();
}

TEST_F(GestureWindowServerTest, UiCommandsReachTheHookFromLoopbackOnly) {
    // The hook's list is guarded by a mutex that every read below also takes.
    std::vector<std::pair<std::int32_t, UiReplyValues>> calls;
    std::mutex lock;
    server->SetUiCommandHook([&](ClientSocket, std::int32_t command, const UiReplyValues& arguments) {
        std::lock_guard<std::mutex> guard(lock);
        calls.emplace_back(command, arguments);
    });
    auto client = Connect();
    Request(*client, BuildInvokeXml("ui_command", EncodeXmlInteger(3)));
    // Command 4 carries a text, a double and a nested array. The hook receives each value with the
    // type it was sent as, and the nested array as a UiReplyValues.
    Request(*client, BuildInvokeXml("ui_command", EncodeXmlInteger(4) +
                                                      EncodeXmlArray({CallArgument::FromText("SN1"),
                                                                      CallArgument::FromDouble(2.5),
                                                                      CallArgument::FromArray({CallArgument::FromInt(7)})})));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].first, 3);
        EXPECT_TRUE(calls[0].second.empty());
        EXPECT_EQ(calls[1].first, 4);
        ASSERT_EQ(calls[1].second.size(), 3u);
        EXPECT_EQ(std::get<std::string>(calls[1].second[0].value), "SN1");
        EXPECT_EQ(std::get<double>(calls[1].second[1].value), 2.5);
        EXPECT_EQ(std::get<std::int32_t>(std::get<UiReplyValues>(calls[1].second[2].value)[0].value), 7);
    }
    // The loopback client, having sent commands, is a UI client and receives the broadcast.
    server->SendToUiClients("reply one");
    EXPECT_EQ(client->ReadMessage(), "reply one");

    // A peer that is neither loopback nor the configured remote host is refused.
    peer = Address("10.0.0.5");
    // Connect takes the fixture's peer address, so this connection appears to come from 10.0.0.5.
    auto remote = Connect();
    Request(*remote, BuildInvokeXml("ui_command", EncodeXmlInteger(3)));
    // The refusal is a ui_command invoke carrying -1.
    EXPECT_EQ(received, (std::vector<std::string>{BuildInvokeXml("ui_command", EncodeXmlInteger(-1))}));
    server->SendToUiClients("reply two");
    EXPECT_EQ(client->ReadMessage(), "reply two");
    // The refused peer did not become a UI client: nothing reaches it within 100 ms.
    EXPECT_FALSE(remote->ReadMessage(100).has_value());

    server->SetRemoteHost("10.0.0.5");
    received.clear();
    Request(*remote, BuildInvokeXml("ui_command", EncodeXmlInteger(5)));
    EXPECT_TRUE(received.empty());
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(GestureWindowServerTest, ConfigurationFromAPeerNeedsALocalPeer) {
    testing_support::TempDir dir;
    // The space in the file name checks that the path is taken whole from the argument.
    const std::string path = dir.str() + "/Client Config.xml";
    std::ofstream(path) << Config("", kTranslators);
    peer = Address("192.168.1.9");
    int socket = -1;
    auto client = Connect(&socket);
    // The arguments are name, socket, version, flags, process id and path. From a non-local peer
    // the load fails, and no translator from the file appears.
    EXPECT_EQ(server->RegisterClient("", socket, 258, kClientLoadConfig | kClientAllTouches, -1, path), -1);
    EXPECT_EQ(server->NamedTranslator("painter"), nullptr);
    peer = Address("127.0.0.2");
    EXPECT_EQ(server->RegisterClient("", socket, 258, kClientLoadConfig | kClientAllTouches, -1, path), 0);
    EXPECT_NE(server->NamedTranslator("painter"), nullptr);
    // A missing file fails the load even for a local peer.
    EXPECT_EQ(server->RegisterClient("", socket, 258, kClientLoadConfig, -1, "/nonexistent/config.xml"), -1);
}

TEST_F(GestureWindowServerTest, AFifoNamedAsConfigurationFailsAndNeverStallsTheServer) {
    net_test::LogCapture log;
    testing_support::TempDir dir;
    const std::string fifo = dir.str() + "fifo";
    // Opening a fifo for reading blocks until a writer appears, so a load that opened it would
    // hang. The log checks show the server refused it as not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto client = Connect();
    // The text request names the fifo as its configuration file.
    ASSERT_TRUE(client->SendMessage("34,,," + fifo + ",,,"));
    // A newcomer is greeted at once, as are requests of the one that asked.
    auto newcomer = std::make_unique<net_test::LoopbackPeer>();
    ASSERT_TRUE(newcomer->Connect(server->ListeningPort()));
    const auto greeting = newcomer->ReadMessage(5000);
    if (!greeting) std::ofstream{fifo} << "x";  // frees a server stuck in the open, so the test can end
    EXPECT_EQ(greeting, server->BuildVersionMessage("version"));
    // Loads run in order: once the next one has set its priority, the first is done.
    Request(*client, "32,,," + Config(R"(process_priority="idle" )" + SamePort(), kTranslators) + ",,,");
    ASSERT_TRUE(net_test::WaitFor([&] {
        std::lock_guard<std::mutex> guard(priorityLock);
        return !priorities.empty();
    }));
    const std::string text = log.Text();
    // The refusal is logged with the fifo's path and its reason, and the load as a whole is logged
    // as failed.
    EXPECT_TRUE(log.HasError(text, " load cfg file " + fifo + " refused: not a regular file")) << text;
    EXPECT_TRUE(log.HasError(text, " load cfg error")) << text;
}

TEST_F(GestureWindowServerTest, AConfigurationLoadAskedByAClientRunsOffTheReceiveThread) {
    // The promise holds the first load inside duringLoad until the newcomer's greeting has been
    // read.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> loadsInside{0};
    duringLoad = [&] {
        ++loadsInside;
        released.wait();
    };
    // Both loads keep the server on its port: moving it would drop the client's request unread.
    auto client = Connect();
    const std::string config = Config(R"(process_priority="idle" )" + SamePort(), kTranslators);
    // The first load runs on a thread of its own and stops in duringLoad after counting itself.
    std::thread slowLoad([&] { server->LoadConfiguration(config); });
    ASSERT_TRUE(net_test::WaitFor([&] { return loadsInside.load() == 1; }));
    const std::string asked = Config(R"(process_priority="realtime" )" + SamePort(), kTranslators);
    // The client's load is asked while the first is still held; the receive thread must go on
    // serving.
    ASSERT_TRUE(client->SendMessage("32,,," + asked + ",,,"));
    auto newcomer = std::make_unique<net_test::LoopbackPeer>();
    ASSERT_TRUE(newcomer->Connect(server->ListeningPort()));
    // Read with a 5 s limit while the first load is held, so a receive thread stuck behind the
    // load shows as a missing greeting.
    const auto greeting = newcomer->ReadMessage(5000);
    // Released before the greeting is checked, so a failed expectation still lets the load thread
    // finish and be joined.
    release.set_value();
    slowLoad.join();
    EXPECT_EQ(greeting, server->BuildVersionMessage("version")) << "one client's load held every other client up";
    ASSERT_TRUE(net_test::WaitFor([&] {
        std::lock_guard<std::mutex> guard(priorityLock);
        return priorities.size() == 2;
    }));
    std::lock_guard<std::mutex> guard(priorityLock);
    // Idle from the direct load comes before realtime from the client's, so the client's load ran
    // only after the first one ended.
    EXPECT_EQ(priorities, (std::vector<std::int32_t>{kPriorityIdle, kPriorityRealtime}));
}

TEST_F(GestureWindowServerTest, PeerTextIsEscapedAndRepeatsAreLoggedOnceASecond) {
    net_test::LogCapture log;
    auto client = Connect();
    // The embedded newline would start a line that looks like an error entry if the text reached
    // the log raw.
    ASSERT_TRUE(client->SendMessage("1\n[1]:[ERROR]:[1]: FORGED LINE"));
    std::mt19937 random(22);
    // One MiB of bytes from a fixed seed, so every run sends the same noise, written without
    // message framing.
    std::string noise(1 << 20, '\0');
    for (char& byte : noise) byte = static_cast<char>(random() & 0xFF);
    ASSERT_TRUE(client->SendRaw(noise));
    ASSERT_TRUE(client->SendMessage(""));
    // Sent last, so the log is read only once this request has been answered.
    Request(*client, BuildInvokeXml("get_resolution", ""));
    const std::string text = log.Text();
    EXPECT_EQ(text.find("\n[1]:[ERROR]:[1]: FORGED"), std::string::npos) << "a peer wrote a log entry of its own";
    // The newline appears escaped as a backslash and an n, followed by the real line end.
    EXPECT_NE(text.find(" invalid request:1\\n[1]:[ERROR]:[1]: FORGED LINE\n"), std::string::npos) << text;
    // Seconds of noise give a line a second, not one per message.
    EXPECT_LT(text.size(), 16u * 1024) << text.substr(0, 2000);
    // Counts bytes below space, and DEL, apart from the line feed. The noise holds many such
    // bytes, and none may reach the log.
    const auto controls = std::count_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte != '\n' && (byte < 0x20 || byte == 0x7F);
    });
    EXPECT_EQ(controls, 0);
}

TEST_F(GestureWindowServerTest, OnlyPeersOfTheServicesOwnUserMayChangeTheSystem) {
    // Opening a socket as another user needs root; without it the test is skipped.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "simulating another local user needs root";
    net_test::LogCapture log;
    std::vector<std::int32_t> commands;
    std::mutex lock;
    server->SetUiCommandHook([&](ClientSocket, std::int32_t command, const UiReplyValues&) {
        std::lock_guard<std::mutex> guard(lock);
        commands.push_back(command);
    });
    ASSERT_EQ(server->StartServer(0), 0);
    // The socket is owned by the other user, so the server sees a local peer of a different user.
    net_test::LoopbackPeer stranger(testing_support::SocketOfUser(AF_INET, testing_support::OtherUser()), true);
    ASSERT_TRUE(stranger.Connect(server->ListeningPort()));
    ASSERT_EQ(stranger.ReadMessage(), server->BuildVersionMessage("version"));
    // From the stranger, a ui_command and a configuration load each get a -1 reply under their own
    // request name. Nothing is loaded, the hook is not called, and two log lines are written.
    Request(stranger, BuildInvokeXml("ui_command", EncodeXmlInteger(5)));
    Request(stranger, "32,,," + Config("", kTranslators) + ",,,");
    EXPECT_EQ(received, (std::vector<std::string>{BuildInvokeXml("ui_command", EncodeXmlInteger(-1)),
                                                  BuildInvokeXml("send_request", EncodeXmlInteger(-1))}));
    EXPECT_EQ(server->NamedTranslator("painter"), nullptr);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(commands.empty());
    }
    EXPECT_EQ(log.Count(log.Text(), "a local peer of another user"), 2);

    // The same requests from this user's own program are taken.
    received.clear();
    // A connection of this user, made through the fixture as usual.
    auto own = Connect();
    Request(*own, BuildInvokeXml("ui_command", EncodeXmlInteger(5)));
    Request(*own, "32,,," + Config(SamePort(), kTranslators) + ",,,");
    EXPECT_TRUE(received.empty());
    // This user's load runs off the receive thread, so the test waits for painter to appear.
    EXPECT_TRUE(net_test::WaitFor([&] { return server->NamedTranslator("painter") != nullptr; }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(commands, (std::vector<std::int32_t>{5}));
}

// A configuration text travels in one message, and a message holds at most
// 64 KiB: one that fits is loaded, one a byte longer ends the connection
// unread, and nothing of it is loaded.
TEST_F(GestureWindowServerTest, AConfigurationTextLoadsOnlyWithinTheMessageLimit) {
    // within is exactly kLimit bytes long and over is one byte longer.
    constexpr std::size_t kLimit = MessageSplitter::kDefaultMaxMessage;
    // A "send_request" of `size` bytes that loads `translators`, padded by a
    // comment of plain letters, which the message carries as they are.
    const auto request = [&](const std::string& translators, std::size_t size) {
        const auto with = [&](const std::string& comment) {
            return SendRequest({{"type", CallArgument::FromInt(kClientLoadConfig | kClientAllTouches)},
                                {"param", CallArgument::FromText(Config(SamePort(), translators + comment))}});
        };
        // The padding is the target size less the size of the same request with an empty comment,
        // so the result hits the size exactly. With a 300-byte empty-comment request and 65536
        // wanted, 65236 x's fill the comment.
        return with("<!--" + std::string(size - with("<!---->").size(), 'x') + "-->");
    };
    auto dropped = Connect();
    // The oversized request also carries a translator "big", so the absence of "big" later shows
    // that nothing of it was loaded.
    const std::string over = request(kTranslators + R"(<translator name="big"/>)", kLimit + 1);
    const std::string within = request(kTranslators, kLimit);
    ASSERT_EQ(over.size(), kLimit + 1);
    ASSERT_EQ(within.size(), kLimit);

    ASSERT_TRUE(dropped->SendMessage(over));
    // A message over the limit ends the connection.
    EXPECT_TRUE(dropped->WaitClosed());
    // A new connection, since the dropped one is gone. Its request loads asynchronously, hence the
    // WaitFor.
    auto kept = Connect();
    Request(*kept, within);
    EXPECT_TRUE(net_test::WaitFor([&] { return server->NamedTranslator("painter") != nullptr; }));
    EXPECT_EQ(server->NamedTranslator("big"), nullptr);
}

TEST_F(GestureWindowServerTest, LoadsTheServerConfiguration) {
    net_test::LogCapture log;
    // Without "default" the load fails, yet its translators exist.
    EXPECT_EQ(server->LoadConfiguration(Config("", R"(<translator name="other"/>)")), -1);
    EXPECT_NE(server->NamedTranslator("other"), nullptr);
    const std::string body = kTranslators +
                             R"(<translator_manager><tuple operation="merge" left="a" right="b"/></translator_manager>)"
                             R"(<apptrans appname="paint.exe" transname="painter"/>)"
                             R"(<apptrans appname="lost" transname="nobody"/>)";
    // Each attribute here is checked below. The "lost" binding names a translator that does not
    // exist and is logged, and the merge tuple over unknown translators is logged as an invalid
    // operation.
    ASSERT_EQ(server->LoadConfiguration(Config(R"(process_priority="idle" rawdata_move_tolerance="2.5" )"
                                               R"(enable_global_gesture="true")",
                                               body)),
              0);
    // Only idle is recorded; the earlier, failed load had no process_priority.
    EXPECT_EQ(priorities, (std::vector<std::int32_t>{kPriorityIdle}));
    EXPECT_EQ(server->RawDataMoveTolerance(), 2.5);
    EXPECT_EQ(server->DefaultTranslator(), server->NamedTranslator("default"));
    EXPECT_EQ(server->GlobalTranslator(), server->NamedTranslator("global"));
    // The "paint.exe" binding is found by the name "paint".
    EXPECT_EQ(server->Selector().FindAppTranslator("paint", "", ""), server->NamedTranslator("painter"));
    const TranslatorPtr painter = server->NamedTranslator("painter");

    // A reload keeps the translator objects and updates the binding in place.
    ASSERT_EQ(server->LoadConfiguration(Config("", kTranslators + R"(<apptrans appname="paint.exe" transname="default"/>)")), 0);
    EXPECT_EQ(server->NamedTranslator("painter"), painter);
    EXPECT_EQ(server->Selector().FindAppTranslator("paint", "", ""), server->NamedTranslator("default"));
    EXPECT_EQ(server->Selector().Applications().size(), 2u);

    // A truncated document fails to parse and logs "load cfg error".
    EXPECT_EQ(server->LoadConfiguration("<config><server"), -1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("translator cfg operation invalid"), std::string::npos);
    EXPECT_NE(text.find(" not found gesture trans: nobody"), std::string::npos);
    EXPECT_NE(text.find("not find default translator"), std::string::npos);
    EXPECT_NE(text.find(" load cfg error"), std::string::npos);
}

TEST_F(GestureWindowServerTest, BadConfigurationsAreToldOnceASecond) {
    // The fake clock drives the once-a-second rule, so the test needs no sleeping.
    platform::FakeClock clock;
    GetErrorLog().SetClock(&clock);
    {
        GestureServerLinks links;
        links.translators = harness.Links();
        // A server of its own, built on the harness links, whose loads all fail.
        GestureWindowServer loader(std::move(links));
        net_test::LogCapture log;
        for (int second = 0; second < 3; ++second) {
            // 100 failures in each of three simulated seconds.
            for (int i = 0; i < 100; ++i) EXPECT_EQ(loader.LoadConfiguration("<config><server"), -1);
            clock.AdvanceMs(1000);
        }
        const std::string text = log.Text();
        // 300 failures give three lines, one per second. The first line is bare; each later line
        // reports the 99 held back in the second before it. So two lines carry a count, and the
        // third second's 99 are never reported.
        EXPECT_EQ(log.Count(text, " load cfg error"), 3) << text;
        EXPECT_EQ(log.Count(text, " load cfg error (99 like it not logged)\n"), 2) << text;
    }
    // Reset after the block, so the log no longer uses the fake clock, which is about to be
    // destroyed.
    GetErrorLog().SetClock(nullptr);
}

TEST_F(GestureWindowServerTest, PortZeroStopsTheServer) {
    auto client = Connect();
    ASSERT_TRUE(server->IsListening());
    // With no socket_port the load succeeds, yet the server stops listening and drops its client.
    ASSERT_EQ(server->LoadConfiguration(Config("", kTranslators)), 0);
    EXPECT_FALSE(server->IsListening());
    EXPECT_TRUE(client->WaitClosed());
}

// A port another program holds is told with whose it is: another user's
// program there would take this user's SDK applications.
TEST_F(GestureWindowServerTest, AnOccupiedPortIsToldWithTheUserHoldingIt) {
    // Runs first for this user and then for another. A GTEST_SKIP in the second pass ends the test
    // after the first pass has already run its checks.
    for (const uid_t user : {::geteuid(), testing_support::OtherUser()}) {
        if (user != ::geteuid() && !testing_support::CanActAsOtherUser()) {
            GTEST_SKIP() << "a listener of another user needs root";
        }
        // Holds a port as that user, so the server's listen on it fails.
        net_test::UserListener holder(user);
        ASSERT_TRUE(holder.Valid());
        // Counted before the load, so exactly one new notice is expected from it.
        const std::size_t before = notifier.Notices().size();
        server->LoadConfiguration(Config("socket_port=\"" + std::to_string(holder.port()) + "\"", kTranslators));
        EXPECT_FALSE(server->IsListening());
        const auto notices = notifier.Notices();
        ASSERT_EQ(notices.size(), before + 1);
        EXPECT_EQ(notices.back().title, "Socket Port Occupied");
        const std::string failed = "Listen to tcp socket port:" + std::to_string(holder.port()) + " Failed.";
        // The notice tells a holder of this user apart from one of another local user, and names
        // the uid.
        const std::string said =
            user == ::geteuid()
                ? " The port is held by another program of this user (uid " + std::to_string(user) + ").\n"
                : " The port is held by a program of local user " + std::to_string(user) +
                      ": clients that connect to it talk to that program, not to this service.\n";
        EXPECT_EQ(notices.back().text.rfind(failed + said, 0), 0u) << notices.back().text;
        // The next load asks again, as the port may be free by then.
        server->LoadConfiguration(Config("socket_port=\"0\"", kTranslators));
    }
}

TEST_F(GestureWindowServerTest, ConfigurationFromAClientMayStopTheServer) {
    auto client = Connect();
    // Loaded on the receive thread, which cannot stop its own server.
    ASSERT_TRUE(client->SendMessage("32,,,<config><server><translator name=\"default\"/></server></config>,,,"));
    EXPECT_TRUE(client->WaitClosed());
    // The server stops listening once the load has run.
    EXPECT_TRUE(net_test::WaitFor([&] { return !server->IsListening(); }));
    // The load stops the server before it reads the translators.
    EXPECT_TRUE(net_test::WaitFor([&] { return server->NamedTranslator("default") != nullptr; }));
}

TEST_F(GestureWindowServerTest, TouchesChooseTheTranslatorOfTheApplicationUnderTheFinger) {
    // The left half of the screen belongs to pid 40, paint, and the right half to pid 41, editor.
    processes.processes[40] = {"/usr/bin/paint"};
    processes.processes[41] = {"/usr/bin/editor"};
    harness.fake.windows.windows.push_back({1, {0, 0, 960, 1080}, {}, "", "", 40, true});
    harness.fake.windows.windows.push_back({2, {960, 0, 960, 1080}, {}, "", "", 41, true});
    std::vector<std::string> changes;
    server->SetApplicationChangedHook([&](const std::string& name) { changes.push_back(name); });
    ASSERT_EQ(server->LoadConfiguration(Config("", kTranslators + R"(<apptrans appname="paint.exe" transname="painter"/>)")), 0);

    // x 100 of the touch range lies in the left window. The bound painter takes the touch, so
    // OnTouch returns false.
    EXPECT_FALSE(server->OnTouch(1, 0, 100, 100, 10, 10));
    EXPECT_EQ(server->CurrentTranslator(), server->NamedTranslator("painter"));
    // Only the first finger of a sequence chooses.
    server->OnTouch(2, 0, 30000, 100, 10, 10);
    EXPECT_EQ(server->CurrentTranslator(), server->NamedTranslator("painter"));
    // Both fingers lift (state 2). A new down at 30000 falls in the right window, editor, which
    // has no binding and so gets the default.
    server->OnTouch(1, 2, 100, 100, 10, 10);
    server->OnTouch(2, 2, 30000, 100, 10, 10);
    server->OnTouch(3, 0, 30000, 100, 10, 10);
    EXPECT_EQ(server->CurrentTranslator(), server->DefaultTranslator());
    // The hook got each application once, as its name without path or extension.
    EXPECT_EQ(changes, (std::vector<std::string>{"paint", "editor"}));

    // Without the default translator active, an unbound application's touches go on.
    server->SetDefaultTranslatorActive(false);
    // With the default inactive, a touch on an application with no binding goes on to the OS,
    // which OnTouch reports as true.
    EXPECT_TRUE(server->OnTouch(3, 1, 30100, 100, 10, 10));
}

// A finger already down when its touches start reaching the server (the
// service started under it) first shows as a move. It chooses the translator
// as a down would, once; otherwise the server kept the one it started with,
// and its touches, and those of every finger after it, went nowhere until all
// lifted. Its later moves, even within the move tolerance of the origin, do
// not choose again.
TEST_F(GestureWindowServerTest, AFingerFirstSeenMovingChoosesTheTranslatorAsADownWould) {
    processes.processes[41] = {"/usr/bin/editor"};
    // One window of pid 41 covers the whole screen.
    harness.fake.windows.windows.push_back({2, {0, 0, 1920, 1080}, {}, "", "", 41, true});
    int choices = 0;
    server->SetApplicationChangedHook([&](const std::string&) { ++choices; });
    ASSERT_EQ(server->LoadConfiguration(Config(R"(rawdata_move_tolerance="1")", kTranslators)), 0);
    server->SetDefaultTranslatorActive(false);
    // Finger 1 first appears as a move (state 1) and chooses the default translator for editor.
    // With the default inactive, the touch goes on.
    EXPECT_TRUE(server->OnTouch(1, 1, 20, 10, 10, 10));
    EXPECT_EQ(server->CurrentTranslator(), server->DefaultTranslator());
    EXPECT_TRUE(server->OnTouch(1, 1, 30, 10, 10, 10));  // within 59 touch units of the origin
    EXPECT_TRUE(server->OnTouch(2, 0, 30200, 100, 10, 10));
    // A later move beyond the tolerance does not choose again, nor does finger 2's down while
    // finger 1 is still down: one choice in all.
    EXPECT_TRUE(server->OnTouch(1, 1, 300, 100, 10, 10));
    EXPECT_EQ(choices, 1);
}

TEST_F(GestureWindowServerTest, GlobalTranslatorSeesGesturesFirstAndTouchEndReleasesHeldKeys) {
    // Both translators map the "down" gesture to a key down, with different keys, so the order of
    // the key records shows which translator acted and when.
    const std::string translators =
        R"(<translator name="default"><gesture name="common"><operation name="down">)"
        R"(<input type="key" flag="down" code="shift"/></operation></gesture></translator>)"
        R"(<translator name="global"><gesture name="common"><operation name="down">)"
        R"(<input type="key" flag="down" code="control"/></operation></gesture></translator>)";
    ASSERT_EQ(server->LoadConfiguration(Config(R"(enable_global_gesture="true")", translators)), 0);
    const GestureRecord down = TranslatorHarness::Gesture("down", {100, 100});
    const GestureRecord touchEnd = TranslatorHarness::Gesture("touchend", {});

    server->SetDefaultTranslatorActive(false);
    // The down touch starts the sequence that the gestures below belong to.
    EXPECT_TRUE(server->OnTouch(1, 0, 100, 100, 10, 10));
    server->OnGesture(down);
    server->OnGesture(touchEnd);
    // With the default inactive, only the global translator's key goes down, and the touch end
    // releases it (third value 2).
    EXPECT_EQ(harness.Drain(), (std::vector<InputRecord>{platform::MakeKeyRecord(17, 0x1D, 0),
                                                         platform::MakeKeyRecord(17, 0x1D, 2)}));

    server->SetDefaultTranslatorActive(true);
    server->OnGesture(down);
    server->OnGesture(touchEnd);
    // With the default active, the global key goes down first and the default's second. The touch
    // end releases them in reverse order, the default's key before the global's.
    EXPECT_EQ(harness.Drain(), (std::vector<InputRecord>{
                                   platform::MakeKeyRecord(17, 0x1D, 0), platform::MakeKeyRecord(16, 0x2A, 0),
                                   platform::MakeKeyRecord(16, 0x2A, 2), platform::MakeKeyRecord(17, 0x1D, 2)}));
}

TEST_F(GestureWindowServerTest, BoundGestureClientIsActivatedForItsSequence) {
    ASSERT_EQ(server->LoadConfiguration(Config("", kTranslators)), 0);
    processes.processes[55] = {"/usr/bin/viewer"};
    harness.fake.windows.windows.push_back({1, {0, 0, 1920, 1080}, {}, "", "", 55, true});
    int socket = -1;
    auto client = Connect(&socket);
    // Type 4 binds gestures of "viewer" and process 55, which owns the only window.
    Request(*client, SendRequest({{"type", CallArgument::FromInt(4)},
                                  {"version", CallArgument::FromInt(256)},
                                  {"app_name", CallArgument::FromText("viewer")},
                                  {"process_id", CallArgument::FromInt(55)}}));
    Request(*client, BuildInvokeXml("send_threshold", EncodeXmlObject({{"move_threshold", CallArgument::FromInt(0)}})));
    // The active tolerance starts at 100, so the change to 0 and back can be seen.
    harness.thresholds.SetActiveMoveTolerance(100);
    server->OnTouch(1, 0, 100, 100, 10, 10);
    server->OnGesture(TranslatorHarness::Gesture("down", {100, 100}));
    // While the bound client's sequence runs, the client's threshold of 0 replaces the active
    // tolerance; the touch end restores 100.
    EXPECT_EQ(harness.thresholds.ActiveMoveTolerance(), 0);
    server->OnGesture(TranslatorHarness::Gesture("touchend", {}));
    EXPECT_EQ(harness.thresholds.ActiveMoveTolerance(), 100);
    // Both gestures of the sequence were forwarded to the client.
    for (int i = 0; i < 2; ++i) {
        const auto message = client->ReadMessage();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->rfind("<invoke name='gesture'", 0), 0u);
    }
}

TEST_F(GestureWindowServerTest, TranslatorSwitchesAndAssignments) {
    // Assign copies b's settings into painter. painter gets move_tolerance 3 but keeps its own
    // name.
    ASSERT_EQ(server->LoadConfiguration(Config("", kTranslators + R"(<translator name="b" move_tolerance="3"/>)"
                                                                  R"(<translator_manager>)"
                                                                  R"(<tuple operation="assign" left="painter" right="b"/>)"
                                                                  R"(</translator_manager>)")),
              0);
    const auto painter = std::dynamic_pointer_cast<SysGestureTranslator>(server->NamedTranslator("painter"));
    ASSERT_NE(painter, nullptr);
    EXPECT_EQ(painter->MoveTolerance(), 3.0);
    EXPECT_EQ(painter->Name(), "painter");

    processes.processes[40] = {"/usr/bin/paint"};
    harness.fake.windows.windows.push_back({1, {0, 0, 1920, 1080}, {}, "", "", 40, true});
    server->OnTouch(1, 0, 100, 100, 10, 10);
    // No apptrans binds paint, so the default is current.
    EXPECT_EQ(server->CurrentTranslator(), server->DefaultTranslator());
    // An unknown name binds the process under the sequence, 40, to the default.
    server->SelectTranslator("nothing");
    EXPECT_EQ(server->Selector().ProcessTranslator(40), server->DefaultTranslator());
    // Selecting painter takes effect at the next sequence, after the lift and a new down.
    server->SelectTranslator("painter");
    server->OnTouch(1, 2, 100, 100, 10, 10);
    server->OnTouch(1, 0, 100, 100, 10, 10);
    EXPECT_EQ(server->CurrentTranslator(), painter);
}

TEST_F(GestureWindowServerTest, SuppressedMovesSendNoFrameAtAll) {
    // Tolerance 1 makes the 30-unit move in frame 4 a still point, while the 100-unit move in
    // frame 5 exceeds it.
    ASSERT_EQ(server->LoadConfiguration(Config(R"(rawdata_move_tolerance="1")", kTranslators)), 0);
    int oldSocket = -1;
    int newSocket = -1;
    auto perPoint = Connect(&oldSocket);
    auto frames = Connect(&newSocket);
    // The frame client registers at version 258, the other client at 257.
    Request(*frames, SendRequest({{"type", CallArgument::FromInt(2)}, {"version", CallArgument::FromInt(258)}}));
    Request(*perPoint, SendRequest({{"type", CallArgument::FromInt(2)}, {"version", CallArgument::FromInt(257)}}));
    server->OnTouch(3, 4, 0, 0, 0, 0);
    server->OnTouch(1, 0, 1000, 1000, 0, 0);
    server->OnTouch(-1, 5, 0, 0, 0, 0);
    server->OnTouch(4, 4, 0, 0, 0, 0);
    server->OnTouch(1, 1, 1030, 1000, 0, 0);  // within 59 touch units
    server->OnTouch(-1, 5, 0, 0, 0, 0);
    server->OnTouch(5, 4, 0, 0, 0, 0);
    server->OnTouch(1, 1, 1100, 1000, 0, 0);
    server->OnTouch(-1, 5, 0, 0, 0, 0);
    received.clear();
    // An invoke no handler knows, sent only to gather what the frame client has been sent.
    Request(*frames, BuildInvokeXml("none", ""));
    // The down's frame (3) and the moving frame (5): nothing for the still frame (4).
    ASSERT_EQ(received.size(), 2u);
    // Each frame message starts its arguments with its frame number.
    EXPECT_EQ(received[0].find("<arguments><number>3</number>"), received[0].find("<arguments>"));
    EXPECT_EQ(received[1].find("<arguments><number>5</number>"), received[1].find("<arguments>"));
    received.clear();
    Request(*perPoint, BuildInvokeXml("none", ""));
    // Version 257 gets the points but no frame boundaries, hence no frames.
    EXPECT_TRUE(received.empty());
}

TEST_F(GestureWindowServerTest, DisconnectRemovesOnlyTheClientsOwnBindings) {
    ASSERT_EQ(server->LoadConfiguration(Config("", kTranslators + R"(<apptrans appname="viewer.exe" transname="painter"/>)")), 0);
    processes.processes[55] = {"/usr/bin/viewer"};
    harness.fake.windows.windows.push_back({1, {0, 0, 1920, 1080}, {}, "", "", 55, true});
    int socket = -1;
    auto client = Connect(&socket);
    // Type 1 by the path "/opt/Viewer.exe" and pid 55. The name matches the configured
    // "viewer.exe" entry, and the client's translator replaces that entry's translator.
    Request(*client, SendRequest({{"type", CallArgument::FromInt(1)},
                                  {"version", CallArgument::FromInt(256)},
                                  {"app_name", CallArgument::FromText("/opt/Viewer.exe")},
                                  {"process_id", CallArgument::FromInt(55)}}));
    const TranslatorPtr clientTranslator = server->ClientTranslator(socket);
    server->OnTouch(1, 0, 100, 100, 10, 10);
    ASSERT_EQ(server->CurrentTranslator(), clientTranslator);
    // The touch goes to the client: 100 becomes 5 and 3, and sizes of 10 become 0.
    EXPECT_EQ(client->ReadMessage(), Touch("multiTouch", {1, 0, 5, 3, 0, 0}));

    client->Close();
    ASSERT_TRUE(net_test::WaitFor([&] { return server->ClientSockets().empty(); }));
    // The disconnect resets the current translator to the default and unbinds process 55.
    EXPECT_EQ(server->CurrentTranslator(), server->DefaultTranslator());
    EXPECT_EQ(server->Selector().ProcessTranslator(55), nullptr);
    // The assignment replaced the configured binding's translator; the binding
    // itself held the client and goes with it.
    EXPECT_EQ(server->Selector().FindAppTranslator("viewer", "", ""), nullptr);
    // The translator the touch thread still holds stays valid and sends nothing.
    server->OnTouch(1, 1, 200, 200, 10, 10);
    // Only this test's pointer still holds the client's translator; the server kept no reference
    // to it.
    EXPECT_EQ(clientTranslator.use_count(), 1);
}

// A client routes to itself only the touches of its own user's programs: the
// desktop user's window stays with the desktop (OS touch goes on), whatever
// the form of the request; another user's binding by name serves only that
// user's programs. The window owner's binding is taken.
TEST_F(GestureWindowServerTest, AClientBindsOnlyProcessesOfItsOwnUser) {
    const uid_t desktop = ::geteuid();
    const uid_t other = testing_support::OtherUser();
    processes.processes[40] = {"/usr/bin/paint"};
    // Pid 41 runs the same executable, and its third field names the other user.
    processes.processes[41] = {"/usr/bin/paint", true, other};
    harness.fake.windows.windows.push_back({1, {0, 0, 960, 1080}, {}, "", "", 40, true});
    harness.fake.windows.windows.push_back({2, {960, 0, 960, 1080}, {}, "", "", 41, true});
    ASSERT_EQ(server->LoadConfiguration(Config(SamePort(), kTranslators)), 0);
    // Touches that no translator takes go on to OS touch.
    server->SetDefaultTranslatorActive(false);
    // Sends a down and a lift at x and reports whether the down went on to the OS.
    const auto osTouch = [&](int x) {
        const bool os = server->OnTouch(1, 0, x, 100, 10, 10);
        server->OnTouch(1, 2, x, 100, 10, 10);
        return os;
    };
    net_test::LogCapture log;
    // Connections made from here on count as the other user's.
    SetClientUser(other);
    int socket = -1;
    auto stranger = Connect(&socket);
    const std::string refused = BuildInvokeXml("send_request", EncodeXmlInteger(-1));
    const auto bind = [](std::int32_t type, CallArgumentMap fields) {
        fields["type"] = CallArgument::FromInt(type);
        return SendRequest(fields);
    };
    // Each row meets a desktop program not touched before, which no earlier
    // touch sequence has settled on a translator; "PID" stands for its id.
    const CallArgument pid = CallArgument::FromText("PID");
    const struct {
        const char* name;
        std::string text;
        bool taken;
    } cases[] = {
        {"touches and gestures by process id", bind(5, {{"process_id", pid}}), false},
        {"touches by process id", bind(1, {{"process_id", pid}}), false},
        {"gestures by process id", bind(4, {{"process_id", pid}}), false},
        {"by name and the process id", bind(5, {{"app_name", CallArgument::FromText("paint")}, {"process_id", pid}}),
         false},
        {"a process that is not there", bind(5, {{"process_id", CallArgument::FromInt(77)}}), false},
        {"text form by process id", "5,,PID,,,", false},
        {"text form by name and process id", "1,paint,PID,,,", false},
        {"a configured translator by process id", "16,,PID,painter,,", false},
        {"by name", bind(5, {{"app_name", CallArgument::FromText("paint")}}), true},
        {"text form by name", "5,/usr/bin/paint,,,,", true},
        {"a configured translator by name", "16,paint,,painter,,", true},
    };
    // The answers to the requests; clients listen to every touch as well.
    const auto replies = [&] {
        std::vector<std::string> answers;
        for (const std::string& message : received) {
            if (message.rfind("<invoke name='multiTouch'", 0) != 0) answers.push_back(message);
        }
        received.clear();
        return answers;
    };
    int desktopProgram = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new desktop pid, 401 onward, placed under the left window, so no earlier
        // row's binding decides this one.
        processes.processes[++desktopProgram] = {"/usr/bin/paint"};
        harness.fake.windows.windows[0].pid = desktopProgram;
        std::string text = c.text;
        const std::string invoked = EncodeXmlString("PID");
        // In invoke form the placeholder is an encoded XML string and is replaced by the encoded
        // integer; in text form it is replaced by the plain number.
        if (const auto at = text.find(invoked); at != std::string::npos) {
            text.replace(at, invoked.size(), EncodeXmlInteger(desktopProgram));
        }
        if (const auto at = text.find("PID"); at != std::string::npos) text.replace(at, 3, std::to_string(desktopProgram));
        Request(*stranger, text);
        // Rows that name a process id are refused with -1, and by-name rows are accepted with no
        // reply.
        EXPECT_EQ(replies(), c.taken ? std::vector<std::string>{} : std::vector<std::string>{refused});
        EXPECT_TRUE(osTouch(100)) << "the desktop user's window was taken";
        // The desktop program settles on the default, not on the stranger's translator.
        EXPECT_EQ(server->Selector().ProcessTranslator(desktopProgram), server->DefaultTranslator());
    }
    harness.fake.windows.windows[0].pid = 40;
    // Touches under no window are the desktop user's: the stranger's bindings left them alone.
    EXPECT_EQ(server->Selector().ProcessTranslator(-1), nullptr);
    // What the stranger bound by name serves its own program: last, the configured translator.
    EXPECT_FALSE(osTouch(30000));
    // The last by-name row bound painter, so the right window's touch goes to it and not to the
    // OS.
    EXPECT_EQ(server->CurrentTranslator(), server->NamedTranslator("painter"));
    const std::string text = log.Text();
    EXPECT_TRUE(log.HasError(text, "refused request send_request from client " + std::to_string(socket) +
                                       ": a process of another user"))
        << text;

    // The window owner's own program binds it.
    SetClientUser(desktop);
    int ownSocket = -1;
    auto owner = Connect(&ownSocket);
    replies();
    // The owner binds pid 40 with no reply and from then on takes its touches.
    Request(*owner, bind(5, {{"process_id", CallArgument::FromInt(40)}}));
    EXPECT_TRUE(replies().empty());
    EXPECT_FALSE(osTouch(100));
    EXPECT_EQ(server->CurrentTranslator(), server->ClientTranslator(ownSocket));
    // Reading every touch and gesture stays open to anyone.
    Request(*stranger, bind(10, {}));
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(server->ClientTranslator(socket)->Flags(), 10);
    // The configured translator it bound for its programs goes with it.
    stranger->Close();
    ASSERT_TRUE(net_test::WaitFor([&] { return server->ClientSockets().size() == 1; }));
    // No application entry of the other user survives the stranger's disconnect.
    for (const ApplicationEntry& entry : server->Selector().Applications()) EXPECT_NE(entry.user, other) << entry.name;
}

// What cannot be told binds nothing: a client whose user the kernel does not
// name, and a peer elsewhere, even the configured remote host (which may load
// configurations); every touch and gesture is still theirs to read.
TEST_F(GestureWindowServerTest, AClientWhoseUserCannotBeToldBindsNothing) {
    processes.processes[40] = {"/usr/bin/paint"};
    harness.fake.windows.windows.push_back({1, {0, 0, 1920, 1080}, {}, "", "", 40, true});
    server->SetDefaultTranslatorActive(false);
    const std::string refused = BuildInvokeXml("send_request", EncodeXmlInteger(-1));
    // Binding by name; the text request below binds by pid. Both are expected to be refused.
    const auto byName = SendRequest({{"type", CallArgument::FromInt(5)}, {"app_name", CallArgument::FromText("paint")}});
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "the configured remote host" : "a local peer of unknown user");
        if (remote) {
            // Set while listening, so that the server stays on loopback.
            server->SetRemoteHost("10.0.0.5");
            SetClientUser(::geteuid());
            peer = Address("10.0.0.5");
        } else {
            // No user is known for this connection.
            SetClientUser(std::nullopt);
        }
        int socket = -1;
        auto client = Connect(&socket);
        received.clear();
        Request(*client, byName);
        Request(*client, "1,,40,,,");
        EXPECT_EQ(received, (std::vector<std::string>{refused, refused}));
        received.clear();
        // Type 10, reading every touch and gesture, is accepted.
        Request(*client, SendRequest({{"type", CallArgument::FromInt(10)}}));
        EXPECT_TRUE(received.empty());
        // Nothing was bound, so the touch goes on to the OS.
        EXPECT_TRUE(server->OnTouch(1, 0, 100, 100, 10, 10));
        server->OnTouch(1, 2, 100, 100, 10, 10);
        EXPECT_EQ(server->ClientTranslator(socket)->Flags(), 10);
    }
}

// Another local user's program, as the kernel names it (root can make one):
// its bindings of the service user's window are refused, the owner's taken.
TEST_F(GestureWindowServerTest, AnotherLocalUsersProgramTakesNoneOfTheDesktopUsersWindows) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "simulating another local user needs root";
    processes.processes[40] = {"/usr/bin/paint"};
    harness.fake.windows.windows.push_back({1, {0, 0, 1920, 1080}, {}, "", "", 40, true});
    server->SetDefaultTranslatorActive(false);
    ASSERT_EQ(server->StartServer(0), 0);
    net_test::LoopbackPeer stranger(testing_support::SocketOfUser(AF_INET, testing_support::OtherUser()), true);
    ASSERT_TRUE(stranger.Connect(server->ListeningPort()));
    ASSERT_EQ(stranger.ReadMessage(), server->BuildVersionMessage("version"));
    // Three requests: by pid in invoke form and in text form, and by name in text form. Only the
    // two by pid are refused.
    Request(stranger, SendRequest({{"type", CallArgument::FromInt(5)}, {"process_id", CallArgument::FromInt(40)}}));
    Request(stranger, "5,,40,,,");
    Request(stranger, "5,paint,,,,");
    const std::string refused = BuildInvokeXml("send_request", EncodeXmlInteger(-1));
    EXPECT_EQ(received, (std::vector<std::string>{refused, refused}));
    // The window stays with the OS, as the by-name binding serves only the other user's programs.
    EXPECT_TRUE(server->OnTouch(1, 0, 100, 100, 10, 10));
    server->OnTouch(1, 2, 100, 100, 10, 10);

    int socket = -1;
    auto own = Connect(&socket);
    received.clear();
    // The service user's own connection binds pid 40 and takes the touch.
    Request(*own, "5,,40,,,");
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(server->OnTouch(1, 0, 100, 100, 10, 10));
    EXPECT_EQ(server->CurrentTranslator(), server->ClientTranslator(socket));
}

// One connection's registrations cost no more than its messages: it binds a
// bounded number of applications and processes, so the tables that every
// later registration and touch sequence reads stay short, however many it
// sends, and its bindings go with it.
TEST_F(GestureWindowServerTest, AFloodOfRegistrationsBindsABoundedNumber) {
    ASSERT_EQ(server->LoadConfiguration(Config(SamePort(), kTranslators)), 0);
    // Forty processes, pids 100 to 139, all running the same executable.
    for (int pid = 100; pid < 140; ++pid) processes.processes[pid] = {"/usr/bin/app"};
    SetClientUser(::geteuid());
    auto client = Connect();
    constexpr int kRequests = 400;
    for (int i = 0; i < kRequests; ++i) {
        // Names app0 to app399, each with pid 100 + i % 40, so pids repeat every 40 requests.
        ASSERT_TRUE(client->SendMessage("5,app" + std::to_string(i) + "," + std::to_string(100 + i % 40) + ",,,"));
    }
    // The resolution request marks the end: every message read before its answer replies to a
    // registration.
    ASSERT_TRUE(client->SendMessage(BuildInvokeXml("get_resolution", "")));
    const std::string refused = BuildInvokeXml("send_request", EncodeXmlInteger(-1));
    int refusals = 0;
    for (auto message = client->ReadMessage(); message && message->rfind("<invoke name='resolution'", 0) != 0;
         message = client->ReadMessage()) {
        refusals += *message == refused ? 1 : 0;
    }
    // 16 names and 16 processes: the 17th is refused.
    EXPECT_EQ(refusals, kRequests - 16);
    EXPECT_EQ(server->Selector().Applications().size(), 16u);
    EXPECT_EQ(server->Selector().ProcessTableSize(), 16u);
    // A name it holds takes a process it holds again, and a configured translator.
    received.clear();
    // app3 was among the first 16 names and pid 100 among the first 16 processes, so both are
    // already held and the request is accepted.
    Request(*client, "5,app3,100,,,");
    // Binding app4 to the configured painter is also accepted.
    Request(*client, "16,app4,,painter,,");
    EXPECT_TRUE(received.empty());
    client->Close();
    ASSERT_TRUE(net_test::WaitFor([&] { return server->ClientSockets().empty(); }));
    // Its own translator's bindings went with it; the configured translator it
    // bound stays, as the service's own user bound it.
    const auto left = server->Selector().Applications();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "app4");
    EXPECT_EQ(left[0].translator, server->NamedTranslator("painter"));
    // With the process it named: none, the touches under no window.
    EXPECT_EQ(server->Selector().ProcessTableSize(), 1u);
    EXPECT_EQ(server->Selector().ProcessTranslator(-1), server->NamedTranslator("painter"));
}

TEST_F(GestureWindowServerTest, HostileClientsLeaveTheServerServing) {
    net_test::LogCapture log;
    auto good = Connect();
    auto garbage = Connect();
    // Control bytes and stray markup, a run of 5000 '<', 90 levels of nested objects, and an
    // invoke cut after 30 bytes.
    ASSERT_TRUE(garbage->SendMessage("\x01\x02<<<>>>&&&"));
    ASSERT_TRUE(garbage->SendMessage(std::string(5000, '<') + "invoke"));
    std::string deep = "<number>1</number>";
    for (int i = 0; i < 90; ++i) deep = "<object><property id=\"a\">" + deep + "</property></object>";
    ASSERT_TRUE(garbage->SendMessage(BuildInvokeXml("send_request", deep)));
    ASSERT_TRUE(garbage->SendMessage(BuildInvokeXml("send_request", "<object></object>").substr(0, 30)));

    auto endless = Connect();
    const std::string chunk(16384, 'x');
    // Eight 16 KiB chunks, 128 KiB in all, with no message end; the loop stops early if a send
    // fails. The server closes the connection.
    for (int i = 0; i < 8 && endless->SendRaw(chunk); ++i) {
    }
    EXPECT_TRUE(endless->WaitClosed());

    // A client that never reads is dropped once its queue is full. How many
    // touches that takes depends on how much the kernel buffers on top of the
    // queue, so the touches go on until the drop, within a time bound.
    int stuckSocket = -1;
    auto stuck = Connect(&stuckSocket, 4096);
    const auto stuckServed = [&] {
        const auto sockets = server->ClientSockets();
        return std::find(sockets.begin(), sockets.end(), stuckSocket) != sockets.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Alternates downs and lifts, with x changing, until the stuck client is dropped or 60 s pass.
    for (int i = 0; stuckServed() && std::chrono::steady_clock::now() < deadline; ++i) {
        server->OnTouch(1, i % 2 == 0 ? 0 : 2, i % 30000, 100, 10, 10);
    }
    EXPECT_FALSE(stuckServed());

    // A client connecting after all of this is still answered.
    auto late = Connect();
    ASSERT_TRUE(late->SendMessage(BuildInvokeXml("get_resolution", "")));
    EXPECT_TRUE(late->ReadMessage().has_value());
    EXPECT_EQ(log.Text().find(" invalid request:"), std::string::npos) << "texts that are no invoke message are ignored";
}

}  // namespace
}  // namespace KX_MT_Service
