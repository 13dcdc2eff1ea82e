#include <cstdlib>
#include <optional>
#include <vector>

#include <unistd.h>

#include "commonlib/text/OutsideText.h"
#include "commonlib/text/StringHelpers.h"
#include "service/gesture/server/GestureWindowServer.h"
#include "platform/net/PeerUser.h"
#include "service/gesture/server/PeerCheck.h"

namespace KX_MT_Service {
namespace {

constexpr std::size_t kTextRequestBuffer = 1024;
constexpr std::int32_t kUiRegister = 3;
// Applications (by name) and processes one client may bind: each binding
// lengthens the tables that every later registration and touch sequence reads.
constexpr std::size_t kBindingsPerClient = 16;

// The fields of a text request that end with a comma, in order; an empty
// field is nothing. A last field without its comma is not a field.
std::vector<std::optional<std::string>> CommaFields(const std::string& text) {
    std::vector<std::optional<std::string>> fields;
    std::size_t start = 0;
    for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        if (comma == start) {
            fields.emplace_back();
        } else {
            fields.emplace_back(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return fields;
}

// atoi, with values beyond the 32-bit range held at its ends.
std::int32_t ToInt32(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

bool IsInvalidTextRequest(const std::string& text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ') compact.push_back(c);
    }
    if (compact.empty() || compact[0] < '0' || compact[0] > '9') return true;
    std::size_t commas = 0;
    for (char c : compact) commas += c == ',' ? 1 : 0;
    return commas < 5;
}

std::int32_t NormaliseFlags(std::int32_t flags) {
    if (flags == 0) flags = kClientBoundTouches;
    if ((flags & kClientAllTouches) != 0) flags &= ~kClientBoundTouches;
    if ((flags & kClientAllGestures) != 0) flags &= ~kClientBoundGestures;
    return flags;
}

// The file name of a path given with either separator.
std::string ApplicationFileName(const std::string& name) {
    const std::size_t separator = name.find_last_of("\\/");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

// The service core reads numbers, texts and lists: a value of another kind
// anywhere in a command's list is of the wrong kind, and drops the request.
UiReplyValue ToUiValue(const CallArgument& argument) {
    switch (argument.kind()) {
        case CallArgument::Kind::Integer: return UiReplyValue(argument.ToInt());
        case CallArgument::Kind::Double: return UiReplyValue(argument.ToDouble());
        case CallArgument::Kind::String: return UiReplyValue(argument.ToString());
        case CallArgument::Kind::Array: {
            UiReplyValues list;
            for (const CallArgument& item : argument.ToArray()) list.push_back(ToUiValue(item));
            return UiReplyValue(std::move(list));
        }
        case CallArgument::Kind::Boolean:
        case CallArgument::Kind::Object:
        case CallArgument::Kind::Null: break;
    }
    throw CallArgumentTypeError("a list value that is no number, text or list");
}

const CallArgument* Field(const CallArgumentMap& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::uint32_t> GestureWindowServer::ClientAddress(int socket) {
    return links_.peerAddress ? links_.peerAddress(socket) : PeerAddressOf(socket);
}

std::optional<uid_t> GestureWindowServer::LocalClientUser(int socket) {
    const std::optional<std::uint32_t> peer = ClientAddress(socket);
    if (!peer || !IsLoopbackAddress(*peer)) return std::nullopt;
    return links_.peerUser ? links_.peerUser(socket) : platform::LocalTcpPeerUser(socket);
}

const char* GestureWindowServer::WhyNotChangeSystem(int socket) {
    const std::optional<std::uint32_t> peer = ClientAddress(socket);
    if (!peer || !IsTrustedPeer(*peer, remoteAddress_.load())) return "not a local peer";
    if (!IsLoopbackAddress(*peer)) return nullptr;  // the configured remote host
    // Another user's program on this machine is no more trusted than a remote one.
    const std::optional<uid_t> user = LocalClientUser(socket);
    if (!user) return "a local peer of unknown user";
    if (*user != ::geteuid() && *user != 0) return "a local peer of another user";
    return nullptr;
}

const char* GestureWindowServer::WhyNotBind(int socket, std::int32_t processId, const std::string& name,
                                            std::optional<uid_t>& user) {
    std::unique_lock<std::mutex> guard(bindingsLock_);
    ClientBindings& bindings = bindings_[socket];
    if (!bindings.user) {
        // The user of a connection's peer never changes: asked of the kernel once.
        guard.unlock();
        const std::optional<uid_t> found = LocalClientUser(socket);
        guard.lock();
        bindings.user = found;
    }
    user = bindings.user;
    // A peer elsewhere, even the configured remote host, has no user here to bind for.
    if (!user) return "a peer whose user cannot be told binds nothing";
    const bool newName = bindings.names.count(name) == 0;
    const bool newProcess = processId >= 0 && bindings.processes.count(processId) == 0;
    if ((newName && bindings.names.size() >= kBindingsPerClient) ||
        (newProcess && bindings.processes.size() >= kBindingsPerClient)) {
        return "a client binds at most 16 applications and 16 processes";
    }
    guard.unlock();
    if (processId >= 0 && *user != 0) {
        const std::optional<uid_t> owner = selector_.UserOfProcess(processId);
        if (!owner) return "a process whose user cannot be told";
        if (*owner != *user) return "a process of another user";
    }
    return nullptr;
}

// A request refused for who asks (not for what it carries) is answered with its own name and -1.
void GestureWindowServer::RefuseRequest(int socket, const std::string& request, const char* why) {
    // Request names and reasons are the server's own words: a few kinds, however many peers.
    Complaints().Report("refused " + request + ": " + why, " refused request %s from client %d: %s\n",
                         OutsideText(request, 64).c_str(), socket, why);
    SendToClient(socket, BuildInvokeXml(request, EncodeXmlInteger(-1)));
}

int GestureWindowServer::HandleTextRequest(const std::string& text, int socket) {
    if (text.size() >= kTextRequestBuffer || IsInvalidTextRequest(text)) {
        Complaints().Report("invalid", " invalid request:%s\n", OutsideText(text).c_str());
        return -1;
    }
    const auto fields = CommaFields(text);
    const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::nullopt; };
    const std::int32_t flags = field(0) ? ToInt32(*field(0)) : 0;
    const std::string name = field(1) ? ToLowerString(*field(1)) : std::string();
    const std::int32_t pid = field(2) ? ToInt32(*field(2)) : -1;
    const std::string parameter = field(3) ? *field(3) : std::string();
    return RegisterClient(name, socket, kProtocolPerPoint, flags, pid, parameter);
}

int GestureWindowServer::HandleInvokeRequest(const std::string& text, int socket) {
    CallArgumentList arguments;
    std::string name;
    // A text that is no invoke message is ignored without a word, as an unknown name is.
    if (!ParseInvokeXml(text, arguments, name)) return -1;
    try {
        if (name == "send_request") {
            if (arguments.empty()) return 0;
            const CallArgumentMap object = arguments[0].ToObject();
            const CallArgument* version = Field(object, "version");
            const CallArgument* type = Field(object, "type");
            const CallArgument* application = Field(object, "app_name");
            const CallArgument* pid = Field(object, "process_id");
            const CallArgument* parameter = Field(object, "param");
            RegisterClient(application ? application->ToString() : std::string(), socket,
                           version ? version->ToInt() : 258, type ? type->ToInt() : -1, pid ? pid->ToInt() : -1,
                           parameter ? parameter->ToString() : std::string());
        } else if (name == "get_resolution") {
            SendResolution(socket);
        } else if (name == "send_threshold") {
            SetClientMoveThreshold(socket, arguments);
        } else if (name == "set_rawdata_resolution") {
            SetClientRawResolution(socket, arguments);
        } else if (name == "ui_command") {
            HandleUiCommand(socket, arguments);
        }
    } catch (const CallArgumentTypeError& error) {
        // Arguments of the wrong kind: dropped without an answer; the client stays served.
        Complaints().Report("dropped " + name + ": " + error.what(), " dropped request %s from client %d: %s\n",
                            OutsideText(name, 64).c_str(), socket, error.what());
    }
    return 0;
}

void GestureWindowServer::HandleUiCommand(int socket, const CallArgumentList& arguments) {
    UiCommandHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock_);
        hook = uiCommandHook_;
    }
    if (arguments.empty() || !hook) return;
    if (const char* why = WhyNotChangeSystem(socket)) {
        RefuseRequest(socket, "ui_command", why);
        return;
    }
    const std::int32_t command = arguments[0].ToInt();
    const UiReplyValues list =
        arguments.size() >= 2 ? std::get<UiReplyValues>(ToUiValue(CallArgument::FromArray(arguments[1].ToArray())).value)
                              : UiReplyValues{};
    if (command == kUiRegister) {
        std::lock_guard<std::mutex> guard(uiLock_);
        uiClients_.insert(socket);
    }
    hook(socket, command, list);
}

int GestureWindowServer::RegisterClient(const std::string& applicationName, int socket, std::int32_t version,
                                        std::int32_t flags, std::int32_t processId, const std::string& parameter) {
    if (!HasClientRecord(socket)) return -1;
    flags = NormaliseFlags(flags);
    const std::string name = ToLowerString(ApplicationFileName(applicationName));
    const std::string lowerParameter = ToLowerString(parameter);
    const bool named = !name.empty() || processId >= 0;
    const bool bindsOwn = (flags & (kClientBoundTouches | kClientBoundGestures)) != 0 && named;
    const TranslatorPtr configured = (flags & kClientBindTranslator) != 0 && named && !lowerParameter.empty()
                                         ? NamedTranslator(lowerParameter)
                                         : nullptr;
    // Routing an application's touches elsewhere is its user's choice alone:
    // refused whole, before anything of the request changes.
    std::optional<uid_t> user;
    if (bindsOwn || configured) {
        if (const char* why = WhyNotBind(socket, processId, name, user)) {
            RefuseRequest(socket, "send_request", why);
            return -1;
        }
    }
    const auto setUp = [&](SocketTranslator& t) {
        t.SetSocket(socket);
        t.SetFlags(flags);
        t.SetVersion(version);
    };
    std::shared_ptr<SocketTranslator> translator;
    bool created = false;
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        auto& slot = clients_[socket];
        if (!slot) {
            // Set up before it is published: the touch and frame threads must
            // never find a client without its socket, flags and protocol.
            auto fresh = std::make_shared<SocketTranslator>(
                SocketTranslatorLinks{this, links_.translators.thresholds, links_.geometry});
            setUp(*fresh);
            slot = std::move(fresh);
            created = true;
        }
        translator = slot;
    }
    if (!created) setUp(*translator);
    DeviceRecord device;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        device = device_;
    }
    if (!device.serial.empty()) translator->SendDeviceInfo(device);

    if (bindsOwn || configured) {
        // Root's client binds for every user; any other for its own user's processes.
        const std::optional<uid_t> only = *user == 0 ? std::nullopt : user;
        // Touches under no window (process -1) are the desktop user's.
        const bool takesProcess = processId >= 0 || !only || selector_.UserOfProcess(processId) == only;
        const auto bind = [&](const TranslatorPtr& bound) {
            if (takesProcess) selector_.SetProcessTranslator(processId, bound, only);
            selector_.AssignAppTranslator(name, bound, only);
        };
        if (bindsOwn) {
            translator->SetBinding(name, processId);
            bind(translator);
        }
        if (configured) bind(configured);
        std::lock_guard<std::mutex> guard(bindingsLock_);
        ClientBindings& bindings = bindings_[socket];
        bindings.names.insert(name);
        if (processId >= 0) bindings.processes.insert(processId);
        if (configured) bindings.configured.emplace(name, processId, configured);
    }
    if ((flags & kClientLoadConfig) == 0 || parameter.empty()) return 0;
    if (const char* why = WhyNotChangeSystem(socket)) {
        RefuseRequest(socket, "send_request", why);
        return -1;
    }
    // Paths and configuration texts keep their letter case here.
    return LoadPeerConfiguration(socket, parameter);
}

int GestureWindowServer::LoadPeerConfiguration(int socket, const std::string& source) {
    if (!OnReceiveThread()) return LoadConfiguration(source);
    // A slow source (a large file, a slow disk) must not keep the server from
    // its other clients; the load reports its own failures to the log.
    if (!QueueJob([this, source] { LoadConfiguration(source); })) {
        RefuseRequest(socket, "send_request", "configuration loads are already waiting");
        return -1;
    }
    return 0;
}

std::string GestureWindowServer::BuildVersionMessage(const std::string& name) const {
    return BuildInvokeXml(name, EncodeXmlInteger(4) + EncodeXmlInteger(1308) + EncodeXmlInteger(1) +
                                    EncodeXmlInteger(9172) + EncodeXmlString(links_.buildStamp));
}

void GestureWindowServer::SendVersionMessage(int socket) { SendToClient(socket, BuildVersionMessage("version")); }

void GestureWindowServer::SendResolution(int socket) {
    const ScreenGeometry geometry = Geometry();
    SendToClient(socket, BuildInvokeXml("resolution", EncodeXmlObject({{"x", CallArgument::FromInt(geometry.areaWidth)},
                                                                       {"y", CallArgument::FromInt(geometry.areaHeight)}})));
}

void GestureWindowServer::SetClientMoveThreshold(int socket, const CallArgumentList& arguments) {
    if (arguments.empty()) return;
    const CallArgumentMap object = arguments[0].ToObject();
    const CallArgument* threshold = Field(object, "move_threshold");
    if (threshold == nullptr) return;
    const double value = threshold->ToDouble();
    if (auto translator = ClientTranslator(socket)) translator->SetMoveThreshold(value);
}

void GestureWindowServer::SetClientRawResolution(int socket, const CallArgumentList& arguments) {
    if (arguments.empty()) return;
    const CallArgumentMap object = arguments[0].ToObject();
    const CallArgument* x = Field(object, "x");
    const CallArgument* y = Field(object, "y");
    if (x == nullptr || y == nullptr) return;
    const std::int32_t rx = x->ToInt();
    const std::int32_t ry = y->ToInt();
    if (auto translator = ClientTranslator(socket)) translator->SetRawResolution(rx, ry);
}

}  // namespace KX_MT_Service
