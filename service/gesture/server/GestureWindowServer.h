#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/types.h>

#include "commonlib/system/ScreenGeometry.h"
#include "platform/notifier/Notifier.h"
#include "service/facade/IGestureWindowServer.h"
#include "service/gesture/server/ExternalCallCodec.h"
#include "service/gesture/translator/SocketTranslator.h"
#include "service/gesture/translator/TargetSelector.h"
#include "service/gesture/translator/TranslatorGroupReader.h"
#include "service/input/actions/InputActionParser.h"
#include "service/input/translator/SysGestureTranslator.h"
#include "service/net/TcpSocketServer.h"

namespace KX_MT_Service {

// What the server reaches outside itself; tests put fakes in place.
struct GestureServerLinks {
    // For the configured translators; its executor, held inputs and thresholds
    // also serve the server's own settings.
    TranslatorLinks translators;
    platform::ProcessControl* processes = nullptr;
    std::function<ScreenGeometry()> geometry;
    platform::Notifier* notifier = nullptr;
    std::function<bool(std::int32_t priorityClass)> setPriority;
    // The peer of a client socket (IPv4, network order); the socket's own peer when unset.
    std::function<std::optional<std::uint32_t>(int socket)> peerAddress;
    // The user owning a loopback client's socket; found in the kernel's TCP tables when unset.
    std::function<std::optional<uid_t>(int socket)> peerUser;
    // The build's date and time, as "Sep 25 2013 17:06:02".
    std::string buildStamp;
};

// The sink of every touch and gesture of the gesture layer: picks the
// translator of the application under the first finger, routes to it and to a
// global translator, and serves client applications over TCP.
//
// Translators are shared: the tables, the running sequence and a client's
// registration each hold their own reference, so a client that leaves never
// frees a translator another thread is using. Translator roles (current,
// global, default) are read under one lock and used outside it; gesture routing
// and the reconfiguration of translators are serialised.
class GestureWindowServer final : public IGestureWindowServer,
                                  public TranslatorCommandSink,
                                  public ClientMessageSink,
                                  private TcpSocketServer {
public:
    explicit GestureWindowServer(GestureServerLinks links);
    ~GestureWindowServer() override;

    // IGestureWindowServer
    void OnGesture(const GestureRecord& gesture) override;
    bool OnTouch(int id, int kind, int x, int y, int width, int height) override;
    int LoadConfiguration(const std::string& source) override;
    std::string QueryTargetApplication(int x, int y) override;
    void SetDeviceInfo(std::uint16_t widthMm, std::uint16_t heightMm, const std::string& serial) override;
    void ClearDeviceInfo() override;
    void SetGlobalGesture(bool enabled) override { globalEnabled_.store(enabled); }
    bool IsListening() const override { return TcpSocketServer::IsListening(); }
    void SendToClient(ClientSocket client, const std::string& text) override;
    void SendToUiClients(const std::string& text) override;
    void Stop() override;
    void SetUiCommandHook(UiCommandHook hook) override;
    void SetApplicationChangedHook(ApplicationChangedHook hook) override;
    void SetDefaultTranslatorActive(bool active) override { defaultActive_.store(active); }

    // TranslatorCommandSink: the named translator serves the target process
    // from the next touch sequence; unknown names change nothing.
    void SelectTranslator(const std::string& name) override;

    // Requests that change the system are taken from loopback peers and from
    // this host. Takes effect at the next start of the TCP part.
    void SetRemoteHost(const std::string& host);
    // Starts the TCP part on `port` (0: any free port) outside a configuration.
    int StartServer(unsigned port);
    unsigned ListeningPort() const { return TcpSocketServer::Port(); }

    TargetSelector& Selector() { return selector_; }
    TranslatorPtr CurrentTranslator() const;
    TranslatorPtr DefaultTranslator() const;
    TranslatorPtr GlobalTranslator() const;
    TranslatorPtr NamedTranslator(const std::string& name) const;
    std::shared_ptr<SocketTranslator> ClientTranslator(int socket) const;
    std::vector<int> ClientSockets() const;
    double RawDataMoveTolerance() const { return rawTolerance_.load(); }

    // Requests of client applications.
    int HandleInvokeRequest(const std::string& text, int socket);
    int HandleTextRequest(const std::string& text, int socket);
    int RegisterClient(const std::string& applicationName, int socket, std::int32_t version, std::int32_t flags,
                       std::int32_t processId, const std::string& parameter);
    void SendVersionMessage(int socket);
    std::string BuildVersionMessage(const std::string& name) const;
    void SendResolution(int socket);
    void SetClientMoveThreshold(int socket, const CallArgumentList& arguments);
    void SetClientRawResolution(int socket, const CallArgumentList& arguments);

private:
    void OnConnect(int socket) override;
    void OnDisconnect(int socket) override;
    void OnMessage(int socket, const std::string& text) override;

    void RouteGesture(const GestureRecord& record);
    void BroadcastGesture(const GestureRecord& record);
    void SendTouchToClients(std::int32_t kind, const ForwardedPoint& point);
    void ChooseTarget(std::int32_t x, std::int32_t y);
    void ApplyTranslators(const ServerOptions& options);
    void ApplyPort(std::int32_t port);
    void ApplyPortNow(std::int32_t port);
    // False when the worker already has its fill of jobs.
    bool QueueJob(std::function<void()> job);
    void JobWorker();
    void StopJobWorker();
    bool OnReceiveThread() const { return std::this_thread::get_id() == receiveThread_.load(); }
    void ReleaseHeld();
    // Null when the client may change the system, else why it may not.
    const char* WhyNotChangeSystem(int socket);
    // The IPv4 address a client connects from; nothing when it cannot be told.
    std::optional<std::uint32_t> ClientAddress(int socket);
    // The user of a client on this machine; nothing for a peer elsewhere or
    // one whose user the kernel does not name.
    std::optional<uid_t> LocalClientUser(int socket);
    // Null when the client may route `processId`'s touches (or the named
    // application's) to itself, else why not; `user` gets the client's user.
    const char* WhyNotBind(int socket, std::int32_t processId, const std::string& name, std::optional<uid_t>& user);
    void RefuseRequest(int socket, const std::string& request, const char* why);
    int LoadPeerConfiguration(int socket, const std::string& source);
    void HandleUiCommand(int socket, const CallArgumentList& arguments);
    std::vector<std::shared_ptr<SocketTranslator>> ClientSnapshot() const;
    ScreenGeometry Geometry() const;

    GestureServerLinks links_;
    TranslatorGroupReader groupReader_;
    ActionEngineNames engineNames_;
    TargetSelector selector_;

    std::mutex configLock_;  // one configuration load at a time
    std::mutex useLock_;     // gesture routing against reconfiguring translators

    mutable std::mutex stateLock_;  // translator roles, table and target
    std::shared_ptr<SysGestureTranslator> builtInDefault_;
    std::map<std::string, std::shared_ptr<SysGestureTranslator>> translators_;
    TranslatorPtr current_;
    TranslatorPtr global_;
    TranslatorPtr default_;
    platform::WindowId targetWindow_ = 0;
    int targetPid_ = 0;

    mutable std::mutex clientLock_;
    std::map<int, std::shared_ptr<SocketTranslator>> clients_;

    // What each client has bound, so that one connection's bindings stay few
    // and those of other users' clients end with it.
    struct ClientBindings {
        std::optional<uid_t> user;  // once the kernel named it
        std::set<std::string> names;
        std::set<std::int32_t> processes;
        // Configured translators bound by the client (flag 16): name, process, translator.
        std::set<std::tuple<std::string, std::int32_t, TranslatorPtr>> configured;
    };
    std::mutex bindingsLock_;
    std::map<int, ClientBindings> bindings_;

    std::mutex uiLock_;
    std::set<int> uiClients_;

    std::mutex hookLock_;
    UiCommandHook uiCommandHook_;
    ApplicationChangedHook applicationChangedHook_;

    std::mutex deviceLock_;
    DeviceRecord device_;

    std::atomic<bool> globalEnabled_{false};
    std::atomic<bool> defaultActive_{true};
    std::atomic<double> rawTolerance_{0.0};
    std::atomic<std::uint32_t> remoteAddress_{0};
    std::atomic<std::int32_t> listeningPort_{0};
    int translatorsActive_ = 0;  // gesture thread, under useLock_
    std::atomic<std::thread::id> receiveThread_{};

    // The receive thread never waits on slow work: configuration loads that
    // clients ask for, and port changes (the TCP part cannot be stopped from its
    // own receive thread), run on this worker, in order.
    std::mutex portApplyLock_;  // one port change at a time; never taken on the receive thread
    std::mutex jobLock_;
    std::condition_variable jobWake_;
    std::deque<std::function<void()>> jobs_;
    bool jobWorkerStop_ = false;
    std::thread jobWorker_;


    // Touch thread only.
    bool touchWakesDeferred_ = false;  // the server's wakes wait for the frame's end
    std::map<std::int16_t, ForwardedPoint> points_;
    ForwardedPoint heldFrameBegin_;
    bool frameBeginSent_ = false;
};

}  // namespace KX_MT_Service
