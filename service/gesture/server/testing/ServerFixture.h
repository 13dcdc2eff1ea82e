#pragma once

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/PeerUser.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "service/gesture/server/GestureWindowServer.h"
#include "service/gesture/translator/testing/RecordingMessageSink.h"
#include "service/input/translator/testing/TranslatorHarness.h"
#include "service/net/NetTestSupport.h"

namespace KX_MT_Service::gesture_test {

inline constexpr const char* kBuildStamp = "Sep 25 2013 17:06:02";

// A server over fakes, listening on an ephemeral loopback port. The peer
// address every request is checked with can be changed by the test.
class ServerFixture : public ::testing::Test {
protected:
    ServerFixture() {
        GestureServerLinks links;
        links.translators = harness.Links();
        links.processes = &processes;
        links.geometry = [] { return FullHdArea(); };
        links.notifier = &notifier;
        links.setPriority = [this](std::int32_t priorityClass) {
            if (duringLoad) duringLoad();
            std::lock_guard<std::mutex> guard(priorityLock);
            priorities.push_back(priorityClass);
            return true;
        };
        links.peerAddress = [this](int) -> std::optional<std::uint32_t> { return peer.load(); };
        links.peerUser = [this](int socket) -> std::optional<uid_t> {
            std::lock_guard<std::mutex> guard(userLock);
            return clientUser ? *clientUser : platform::LocalTcpPeerUser(socket);
        };
        links.buildStamp = kBuildStamp;
        server = std::make_unique<GestureWindowServer>(std::move(links));
    }
    ~ServerFixture() override { server.reset(); }

    // Starts listening and connects one peer, reading its "version" message.
    // `socket` receives the server's side of the connection.
    std::unique_ptr<net_test::LoopbackPeer> Connect(int* socket = nullptr, int receiveBuffer = 0) {
        if (!server->IsListening()) {
            EXPECT_EQ(server->StartServer(0), 0);
        }
        auto client = std::make_unique<net_test::LoopbackPeer>(receiveBuffer);
        EXPECT_TRUE(client->Connect(server->ListeningPort()));
        // Known by its peer, not by the count or numbers of sockets: clients
        // dropped meanwhile leave, and their numbers are taken again.
        int accepted = -1;
        EXPECT_TRUE(net_test::WaitFor([&] {
            const std::vector<int> sockets = server->ClientSockets();
            const auto found = std::find_if(sockets.begin(), sockets.end(), [&](int s) { return client->IsPeerOf(s); });
            accepted = found == sockets.end() ? -1 : *found;
            return accepted >= 0;
        }));
        if (socket != nullptr) *socket = accepted;
        const auto version = client->ReadMessage();
        EXPECT_EQ(version, server->BuildVersionMessage("version"));
        return client;
    }
    // Sends a request and waits until the server has handled it: a
    // "get_resolution" behind it is answered.
    void Request(net_test::LoopbackPeer& client, const std::string& text) {
        ASSERT_TRUE(client.SendMessage(text));
        ASSERT_TRUE(client.SendMessage(BuildInvokeXml("get_resolution", "")));
        for (int i = 0; i < 50; ++i) {
            const auto message = client.ReadMessage();
            ASSERT_TRUE(message.has_value()) << "no answer after " << text;
            if (message->rfind("<invoke name='resolution'", 0) == 0) return;
            received.push_back(*message);
        }
    }

    // Every client is taken for a program of `user` (nothing: of a user that
    // cannot be told) from now on; the kernel's answer until this is called.
    void SetClientUser(std::optional<uid_t> user) {
        std::lock_guard<std::mutex> guard(userLock);
        clientUser = user;
    }

    static std::uint32_t Address(const char* dotted) {
        in_addr address{};
        inet_pton(AF_INET, dotted, &address);
        return address.s_addr;
    }

    TranslatorHarness harness;
    platform::FakeProcessControl processes;
    platform::RecordingNotifier notifier;
    std::mutex priorityLock;
    std::vector<std::int32_t> priorities;
    // Runs inside each configuration load that sets a priority, under the load's lock.
    std::function<void()> duringLoad;
    std::atomic<std::uint32_t> peer{Address("127.0.0.1")};
    std::mutex userLock;
    std::optional<std::optional<uid_t>> clientUser;
    std::unique_ptr<GestureWindowServer> server;
    // Messages read by Request before its answer.
    std::vector<std::string> received;
};

}  // namespace KX_MT_Service::gesture_test
