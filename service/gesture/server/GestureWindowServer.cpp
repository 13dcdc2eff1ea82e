/*
 * Receives every touch point and gesture, picks a translator for the application under the first
 * finger, and forwards the data to that translator, to a global translator and to connected TCP
 * clients. OnTouch tracks which fingers are down, calls ChooseTarget when the first one lands, and
 * relays points to clients in frames. RouteGesture then feeds gestures to the chosen translator
 * under useLock_, the same lock that LoadConfiguration's ApplyTranslators holds while it rebuilds
 * translators. Roles and tables sit under stateLock_, which is always taken after useLock_ when
 * both are held. A single worker thread runs queued jobs, so port changes asked for on the receive
 * thread never block it.
 */
#include "service/gesture/server/GestureWindowServer.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "service/gesture/config/GestureToleranceReader.h"
#include "service/gesture/server/PeerCheck.h"
#include "service/input/executor/SendInputExecutor.h"
#include "service/input/translator/HeldInputs.h"
#include "service/net/PortHolder.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// Touch kinds passed to OnTouch and on to clients; kind 3 has no case here, so it falls to the
// default branches and is relayed like a down or up.
constexpr std::int32_t kKindDown = 0;
constexpr std::int32_t kKindMove = 1;
constexpr std::int32_t kKindUp = 2;
constexpr std::int32_t kKindFrameBegin = 4;
constexpr std::int32_t kKindFrameEnd = 5;
// The only tuple operation ApplyTranslators accepts; every other value is logged and skipped.
constexpr std::int32_t kOperationAssign = 1;
// Configuration loads and port changes waiting at once; clients asking beyond it are refused.
constexpr std::size_t kMaxPendingJobs = 4;

}  // namespace

// The built-in default fills all three roles until a configuration names its own "default" and
// "global". selector_ reads links_ in its initializer, which works only because links_ is
// declared, and so built, before it.
GestureWindowServer::GestureWindowServer(GestureServerLinks links)
    : TcpSocketServer("gesture"),
      links_(std::move(links)),
      selector_({links_.translators.windows, links_.processes, links_.geometry}),
      builtInDefault_(std::make_shared<SysGestureTranslator>(links_.translators)),
      current_(builtInDefault_),
      global_(builtInDefault_),
      default_(builtInDefault_) {
    builtInDefault_->SetCommandSink(this);
    // The worker starts here, so QueueJob can accept jobs as soon as the object exists;
    // StopJobWorker is the only place it is joined.
    jobWorker_ = std::thread([this] {
        platform::NameCurrentThread("gesture-jobs");
        JobWorker();
    });
}

// Device info is cleared before Stop, so nothing from the old device remains once the TCP part and
// the translators are torn down.
GestureWindowServer::~GestureWindowServer() {
    ClearDeviceInfo();
    Stop();
}

ScreenGeometry GestureWindowServer::Geometry() const {
    // The injected geometry function wins; the platform query is used only when none was supplied.
    return links_.geometry ? links_.geometry() : GetScreenGeometry();
}

TranslatorPtr GestureWindowServer::CurrentTranslator() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return current_;
}

TranslatorPtr GestureWindowServer::DefaultTranslator() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return default_;
}

TranslatorPtr GestureWindowServer::GlobalTranslator() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return global_;
}

TranslatorPtr GestureWindowServer::NamedTranslator(const std::string& name) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    const auto found = translators_.find(name);
    return found == translators_.end() ? nullptr : found->second;
}

std::shared_ptr<SocketTranslator> GestureWindowServer::ClientTranslator(int socket) const {
    std::lock_guard<std::mutex> guard(clientLock_);
    const auto found = clients_.find(socket);
    return found == clients_.end() ? nullptr : found->second;
}

std::vector<int> GestureWindowServer::ClientSockets() const {
    std::lock_guard<std::mutex> guard(clientLock_);
    std::vector<int> sockets;
    for (const auto& [socket, translator] : clients_) sockets.push_back(socket);
    return sockets;
}

std::vector<std::shared_ptr<SocketTranslator>> GestureWindowServer::ClientSnapshot() const {
    std::lock_guard<std::mutex> guard(clientLock_);
    std::vector<std::shared_ptr<SocketTranslator>> clients;
    clients.reserve(clients_.size());
    for (const auto& [socket, translator] : clients_) clients.push_back(translator);
    return clients;
}

void GestureWindowServer::SetUiCommandHook(UiCommandHook hook) {
    std::lock_guard<std::mutex> guard(hookLock_);
    uiCommandHook_ = std::move(hook);
}

void GestureWindowServer::SetApplicationChangedHook(ApplicationChangedHook hook) {
    std::lock_guard<std::mutex> guard(hookLock_);
    applicationChangedHook_ = std::move(hook);
}

// The resolved address is stored for the peer checks; TcpSocketServer keeps the host name itself.
void GestureWindowServer::SetRemoteHost(const std::string& host) {
    TcpSocketServer::SetRemoteHost(host);
    remoteAddress_.store(ResolveHostAddress(host));
}

int GestureWindowServer::StartServer(unsigned port) {
    if (TcpSocketServer::Start(port) != 0) return -1;
    // Records the port actually bound, which differs from `port` when 0 asked for any free port,
    // so a later ApplyPortNow with the same number keeps the socket open.
    listeningPort_.store(static_cast<std::int32_t>(TcpSocketServer::Port()));
    return 0;
}

void GestureWindowServer::StopJobWorker() {
    {
        std::lock_guard<std::mutex> guard(jobLock_);
        // Pending jobs are dropped rather than run, and from now on QueueJob refuses new ones.
        jobWorkerStop_ = true;
        jobs_.clear();
    }
    jobWake_.notify_all();
    if (jobWorker_.joinable()) jobWorker_.join();
}

bool GestureWindowServer::QueueJob(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(jobLock_);
        // With kMaxPendingJobs at 4, a fifth job queued while four still wait is refused; the
        // caller logs it and the job is never run.
        if (jobWorkerStop_ || jobs_.size() >= kMaxPendingJobs) return false;
        jobs_.push_back(std::move(job));
    }
    jobWake_.notify_all();
    return true;
}

void GestureWindowServer::JobWorker() {
    std::unique_lock<std::mutex> guard(jobLock_);
    for (;;) {
        // The predicate guards against spurious wakeups, and a stop request wins over any jobs
        // still queued.
        jobWake_.wait(guard, [this] { return jobWorkerStop_ || !jobs_.empty(); });
        if (jobWorkerStop_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released while the job runs, so QueueJob and StopJobWorker are never blocked
        // behind a slow job.
        guard.unlock();
        job();
        guard.lock();
    }
}

void GestureWindowServer::Stop() {
    // The worker is joined first, so no queued port change can restart the TCP part after it has
    // been stopped below.
    StopJobWorker();
    {
        // useLock_ is taken before stateLock_, the same order as in ApplyTranslators and
        // RouteGesture, so no gesture is being routed while the roles are reset.
        std::lock_guard<std::mutex> use(useLock_);
        std::lock_guard<std::mutex> guard(stateLock_);
        translators_.clear();
        current_ = global_ = default_ = builtInDefault_;
    }
    TcpSocketServer::Stop();
    if (links_.translators.executor != nullptr) links_.translators.executor->CloseTouchKeyboard();
}

int GestureWindowServer::LoadConfiguration(const std::string& source) {
    std::lock_guard<std::mutex> config(configLock_);
    ServerOptions options;
    ServerOptionsReaders readers;
    readers.groups = &groupReader_;
    readers.engines = &engineNames_;
    if (ParseServerOptions(options, source, readers) != 0) {
        // Clients may ask for loads as fast as they like: told once a second.
        Complaints().Report("load cfg error", " load cfg error\n");
        return -1;
    }
    // A priority of 0 leaves the priority alone. Without a setPriority link, any nonzero value is
    // logged as a failure.
    if (options.processPriority != 0 &&
        !(links_.setPriority ? links_.setPriority(options.processPriority) : false)) {
        GetErrorLog().LogError(" setprocess priority fail\n");
    }
    if (GestureThresholds* thresholds = links_.translators.thresholds) {
        // Delays are reset only when the gesture configuration was applied without error.
        if (ApplyGestureConfiguration(*thresholds, source) == 0) thresholds->ResetDelays();
    }
    if (SendInputExecutor* executor = links_.translators.executor) {
        executor->SetKeyRepeatInterval(options.keySendInterval);
        executor->SetInputInterval(options.inputInterval);
        // Negative option values mean "not given" and leave the current setting as it is; the same
        // rule holds for the tolerance and the global-gesture switch below.
        if (options.enableMouseKeySimulation >= 0) executor->SetEnabled(options.enableMouseKeySimulation != 0);
    }
    if (options.rawdataMoveTolerance >= 0.0) rawTolerance_.store(options.rawdataMoveTolerance);
    // The port and the translators are applied before the check for "default", so a load that
    // returns -1 there has still changed both.
    ApplyPort(options.socketPort);
    ApplyTranslators(options);

    TranslatorPtr defaultTranslator = NamedTranslator("default");
    if (!defaultTranslator) {
        GetErrorLog().LogError("not find default translator \n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        default_ = defaultTranslator;
        const auto global = translators_.find("global");
        // Without a "global" entry, global_ keeps its previous translator, while default_ is
        // replaced on every successful load.
        if (global != translators_.end()) global_ = global->second;
    }
    if (options.enableGlobalGesture >= 0) globalEnabled_.store(options.enableGlobalGesture != 0);

    for (const AppTranslatorEntry& entry : options.applications) {
        TranslatorPtr translator = NamedTranslator(entry.transname);
        // An application whose translator name is unknown is still bound, with null and the
        // built-in default handed to the selector, and the miss is logged.
        selector_.BindApplication(entry, translator, builtInDefault_);
        if (!translator) GetErrorLog().LogError(" not found gesture trans: %s\n", OutsideText(entry.transname).c_str());
    }
    return 0;
}

void GestureWindowServer::ApplyPort(std::int32_t port) {
    // Off the receive thread the change runs at once. On it, the change is queued, since the TCP
    // part cannot be stopped from its own receive thread.
    if (!OnReceiveThread()) {
        ApplyPortNow(port);
        return;
    }
    if (!QueueJob([this, port] { ApplyPortNow(port); })) {
        GetErrorLog().LogError(" port change to %d dropped: too much waiting work\n", port);
    }
}

void GestureWindowServer::ApplyPortNow(std::int32_t port) {
    std::lock_guard<std::mutex> guard(portApplyLock_);
    // Example: listening on 5000 and asked for 5001, it stops, stores 5001 and starts on 5001.
    // Asked for 5000 again, it skips the stop and returns at the next check while still listening.
    if (TcpSocketServer::IsListening() && port != listeningPort_.load()) TcpSocketServer::Stop();
    listeningPort_.store(port);
    // Port 0 leaves the TCP part stopped, once any open socket on another port has been closed
    // above.
    if (port == 0 || TcpSocketServer::IsListening()) return;
    // A negative port is reported as a failed start, together with the warning notice below.
    if (port < 0 || TcpSocketServer::Start(static_cast<unsigned>(port)) != 0) {
        GetErrorLog().LogError(" init socket fail, @@:%d\n", errno);
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Listen to tcp socket port:%d Failed.%s\nThe tcp socket port is used for communicating with "
                      "KXSDK applications.\n\nPlease check whether there is any other application that might "
                      "occupy the port, and then close it, restart Gestara and KXSDK applications.",
                      port, PortHolderSentence(port).c_str());
        if (links_.notifier != nullptr) links_.notifier->Notify(platform::NoticeKind::Warning, "Socket Port Occupied", text);
    }
}

void GestureWindowServer::ApplyTranslators(const ServerOptions& options) {
    std::lock_guard<std::mutex> use(useLock_);
    for (const auto& [name, config] : options.translators.translators) {
        std::shared_ptr<SysGestureTranslator> existing;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            const auto found = translators_.find(name);
            if (found != translators_.end()) existing = found->second;
        }
        // An existing translator is reconfigured in place, so the shared pointers held by the
        // selector, the roles and running sequences keep pointing at the updated object.
        if (existing) {
            ApplyTranslatorConfig(*existing, config);
            continue;
        }
        auto created = std::make_shared<SysGestureTranslator>(links_.translators);
        created->SetCommandSink(this);
        // The new translator is set up before it enters the table under stateLock_, so
        // NamedTranslator never returns one that is half built.
        SetupSysGestureTranslator(*created, config);
        std::lock_guard<std::mutex> guard(stateLock_);
        translators_.emplace(name, std::move(created));
    }
    for (const TranslatorTuple& tuple : options.translators.tuples) {
        if (tuple.operation != kOperationAssign) {
            GetErrorLog().LogError("translator cfg operation invalid\n");
            continue;
        }
        // The left translator takes the right one's configuration under its own name.
        const auto right = options.translators.translators.find(tuple.right);
        std::shared_ptr<SysGestureTranslator> left;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            const auto found = translators_.find(tuple.left);
            if (found != translators_.end()) left = found->second;
        }
        if (!left || right == options.translators.translators.end()) continue;
        TranslatorConfig copy = right->second;
        copy.name = tuple.left;
        ApplyTranslatorConfig(*left, copy);
    }
}

std::string GestureWindowServer::QueryTargetApplication(int x, int y) {
    return selector_.QueryTargetApplication(x, y);
}

void GestureWindowServer::SetDeviceInfo(std::uint16_t widthMm, std::uint16_t heightMm, const std::string& serial) {
    DeviceRecord device;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        device_ = DeviceRecord{widthMm, heightMm, serial, "", ""};
        // The record is copied under the lock and sent outside it, so slow client writes never
        // hold deviceLock_.
        device = device_;
    }
    for (const auto& client : ClientSnapshot()) client->SendDeviceInfo(device);
}

void GestureWindowServer::ClearDeviceInfo() {
    std::lock_guard<std::mutex> guard(deviceLock_);
    device_ = DeviceRecord{};
}

void GestureWindowServer::SelectTranslator(const std::string& name) {
    TranslatorPtr translator = NamedTranslator(name);
    if (!translator) return;
    int pid = 0;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // The pid is the one chosen by the last ChooseTarget, so the binding applies to the
        // application the current touch sequence started on.
        pid = targetPid_;
    }
    selector_.SetProcessTranslator(pid, translator);
}

void GestureWindowServer::ChooseTarget(std::int32_t x, std::int32_t y) {
    const Target target = selector_.FindTarget(x, y);
    TranslatorPtr fallback = DefaultTranslator();
    // A process with no bound translator gets default_, read just before.
    TranslatorPtr chosen = selector_.SelectTranslatorForProcess(target.pid, fallback);
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        targetWindow_ = target.window;
        targetPid_ = target.pid;
        current_ = chosen;
    }
    ApplicationChangedHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        hook = applicationChangedHook_;
    }
    // The hook is copied under hookLock_ and called outside every lock, so it may call back into
    // setters such as SetApplicationChangedHook.
    if (hook) hook(selector_.GetProcessName(target.pid));
}

bool GestureWindowServer::OnTouch(int id, int kind, int x, int y, int width, int height) {
    const ForwardedPoint point{static_cast<std::int16_t>(id), x, y, width, height};
    // A finger not yet tracked is compared as if it were at the origin with zero size.
    ForwardedPoint previous{point.id, 0, 0, 0, 0};
    const auto stored = points_.find(point.id);
    if (stored != points_.end()) previous = stored->second;

    switch (kind) {
        case kKindFrameBegin:
            // The frame-begin point is held back until the first point of the frame is relayed, so
            // a frame with nothing to relay sends neither begin nor end.
            heldFrameBegin_ = point;
            frameBeginSent_ = false;
            break;
        case kKindUp:
            points_.erase(point.id);
            break;
        case kKindDown:
            // Only the first finger of a sequence chooses the target; later fingers go to the same
            // translator.
            if (points_.empty()) ChooseTarget(x, y);
            points_[point.id] = point;
            break;
        case kKindMove:
            // A finger that was down before its touches reached the server
            // begins with a move, which stands for its down.
            if (stored == points_.end()) {
                if (points_.empty()) ChooseTarget(x, y);
                points_[point.id] = point;
            }
            break;
        default:
            break;
    }

    TranslatorPtr current;
    TranslatorPtr defaultTranslator;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        current = current_;
        defaultTranslator = default_;
    }
    const double tolerance = rawTolerance_.load();
    bool result = false;
    // A true result is returned only when the default translator is current and switched off; then
    // no translator sees the point, though clients may still receive it below.
    if (!defaultActive_.load() && current == defaultTranslator) {
        result = true;
    } else if (auto* client = dynamic_cast<SocketTranslator*>(current.get())) {
        client->OnTouchPoint(point, kind, tolerance);
    } else {
        current->OnTouch(point.id, point.x, point.y, kind, tolerance);
    }

    switch (kind) {
        case kKindMove: {
            if (tolerance > 0.0 && links_.translators.thresholds != nullptr) {
                // Example: a tolerance of 2 with a scale of 10 gives a radius of 20. A move that
                // stays within 20 of the last relayed point is neither stored nor sent, so slow
                // drift piles up until it crosses the radius.
                const auto radius = static_cast<std::int64_t>(tolerance * links_.translators.thresholds->Scale());
                if (TouchPointsWithin(previous, point, radius)) return result;
            }
            points_[point.id] = point;
            break;
        }
        case kKindFrameBegin:
            return result;
        case kKindFrameEnd:
            // The end is sent only if a begin went out for this frame, and the server's wakes are
            // let through again once the frame is over.
            if (frameBeginSent_) SendTouchToClients(kKindFrameEnd, point);
            frameBeginSent_ = false;
            if (std::exchange(touchWakesDeferred_, false)) TcpSocketServer::DeferWakes(false);
            return result;
        default:
            break;
    }
    if (!frameBeginSent_) {
        SendTouchToClients(kKindFrameBegin, heldFrameBegin_);
        frameBeginSent_ = true;
    }
    SendTouchToClients(kind, point);
    return result;
}

void GestureWindowServer::SendTouchToClients(std::int32_t kind, const ForwardedPoint& point) {
    // A frame's messages go to each client in one write, once the frame ends.
    if (kind != kKindFrameEnd && !std::exchange(touchWakesDeferred_, true)) TcpSocketServer::DeferWakes(true);
    for (const auto& client : ClientSnapshot()) {
        // Only clients that set kClientAllTouches receive raw points.
        if ((client->Flags() & kClientAllTouches) == 0) continue;
        // Clients of version 257 or lower receive points but never the frame-begin and frame-end
        // markers.
        if (client->Version() > 257 || (kind != kKindFrameBegin && kind != kKindFrameEnd)) {
            client->SendTouch(point, kind);
        }
    }
}

void GestureWindowServer::OnGesture(const GestureRecord& gesture) {
    // The routing translators see the gesture before the clients receive it.
    RouteGesture(gesture);
    BroadcastGesture(gesture);
}

void GestureWindowServer::ReleaseHeld() {
    const TranslatorLinks& links = links_.translators;
    if (links.held != nullptr && links.executor != nullptr) links.held->ReleaseAll(*links.executor);
}

void GestureWindowServer::RouteGesture(const GestureRecord& record) {
    std::lock_guard<std::mutex> use(useLock_);
    TranslatorPtr current;
    TranslatorPtr global;
    TranslatorPtr defaultTranslator;
    platform::WindowId window = 0;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        current = current_;
        global = global_;
        defaultTranslator = default_;
        window = targetWindow_;
    }
    // While the default translator is current and switched off, only the global translator can act
    // on the gesture.
    const bool defaultIdle = !defaultActive_.load() && current == defaultTranslator;
    const bool touchEnd = record.code == kGestureTouchEnd;
    if (globalEnabled_.load()) {
        // translatorsActive_ marks a running sequence of the current translator. While it is 0,
        // which stays so through idle sequences, the global translator is activated with window 0
        // before each gesture.
        if (translatorsActive_ == 0) global->Activate(0);
        global->OnGesture(record);
        if (touchEnd) {
            global->Deactivate();
            // Held inputs are released here only when the current translator takes no part;
            // otherwise the release at its own touch end covers them.
            if (defaultIdle) ReleaseHeld();
        }
    }
    if (defaultIdle) return;
    // The current translator is activated once per sequence, with the window from ChooseTarget,
    // and deactivated at touch end, after which held keys and buttons are released.
    if (translatorsActive_ == 0) {
        current->Activate(window);
        translatorsActive_ = 1;
    }
    current->OnGesture(record);
    if (touchEnd) {
        translatorsActive_ = 0;
        current->Deactivate();
        ReleaseHeld();
    }
}

void GestureWindowServer::BroadcastGesture(const GestureRecord& record) {
    for (const auto& client : ClientSnapshot()) client->BroadcastGesture(record);
}

void GestureWindowServer::SendToClient(ClientSocket client, const std::string& text) {
    // Sends are dropped while nothing listens, so callers need not check first.
    if (!TcpSocketServer::IsListening()) return;
    SocketSet target;
    AddToSocketSet(target, client);
    TcpSocketServer::SendToClients(target, text);
}

void GestureWindowServer::SendToUiClients(const std::string& text) {
    if (!TcpSocketServer::IsListening()) return;
    std::lock_guard<std::mutex> guard(uiLock_);
    // uiLock_ stays held during the sends, so a disconnect cannot remove a socket from the set
    // mid-loop.
    for (int socket : uiClients_) SendToClient(socket, text);
}

void GestureWindowServer::OnConnect(int socket) {
    // Callbacks arrive on the receive thread, so the thread id recorded here is what
    // OnReceiveThread compares against.
    receiveThread_.store(std::this_thread::get_id());
    {
        // A new connection on a socket number used before starts with nothing of the old one.
        std::lock_guard<std::mutex> guard(bindingsLock_);
        bindings_.erase(socket);
    }
    SendVersionMessage(socket);
    // The fixed text request is handled as if the new client had sent it, through the same path as
    // its own messages.
    HandleTextRequest("2,,,,,,,", socket);
}

void GestureWindowServer::OnDisconnect(int socket) {
    // Sockets that never registered a client are ignored, bindings included.
    if (!HasClientRecord(socket)) return;
    std::shared_ptr<SocketTranslator> translator;
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        const auto found = clients_.find(socket);
        if (found != clients_.end()) {
            translator = found->second;
            clients_.erase(found);
        }
    }
    if (translator) {
        translator->Detach();
        selector_.ForgetTranslator(translator);
        std::lock_guard<std::mutex> guard(stateLock_);
        // A leaving client's translator stops being current at once; the running sequence keeps
        // its own reference until it ends.
        if (current_ == translator) current_ = default_;
    }
    ClientBindings bindings;
    {
        std::lock_guard<std::mutex> guard(bindingsLock_);
        const auto found = bindings_.find(socket);
        if (found != bindings_.end()) {
            bindings = std::move(found->second);
            bindings_.erase(found);
        }
    }
    // Configured translators bound by the service's user (or root) stay bound,
    // as a configuration would; another user's such bindings end with its client.
    if (bindings.user && *bindings.user != ::geteuid() && *bindings.user != 0) {
        for (const auto& [name, processId, translator] : bindings.configured) {
            selector_.ForgetBinding(name, processId, translator, *bindings.user);
        }
    }
    std::lock_guard<std::mutex> guard(uiLock_);
    uiClients_.erase(socket);
}

void GestureWindowServer::OnMessage(int socket, const std::string& text) {
    receiveThread_.store(std::this_thread::get_id());
    // Text starting with a digit is a text request; anything else, an empty message included, goes
    // to the invoke path.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        HandleTextRequest(text, socket);
    } else {
        HandleInvokeRequest(text, socket);
    }
}

}  // namespace KX_MT_Service
