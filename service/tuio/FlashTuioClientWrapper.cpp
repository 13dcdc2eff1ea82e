/*
 * Keeps a TCP connection to a Flash XML TUIO source and turns each received frame text into cursor
 * callbacks. OnMessage parses the text as an "OSCPACKET" document, ReadArguments turns each
 * "/tuio/2Dcur" message into typed values, and HandleArguments and HandleSet collect the frame's
 * added, updated and removed sessions into a FrameSets while updating the cursor table. Only after
 * the whole document is read are the callbacks delivered, all under lock_, which also guards the
 * table against Close and ClearCursors. The keeper reconnects from host_ and port_, and CheckPeer
 * decides for each connection whether a local listener's owner may be read.
 */
#include "service/tuio/FlashTuioClientWrapper.h"

#include <strings.h>
#include <sys/socket.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>

#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/OutsideText.h"
#include "platform/net/HostAddresses.h"
#include "platform/net/PeerUser.h"

namespace KX_MT_Service {
namespace {

// An argument of another kind reads as zero or empty: an 'h' through ReadInt gives 0, and a 'd'
// through ReadFloat gives 0.0f, so a double where a float is expected places the touch at 0.
std::int32_t ReadInt(const FlashTuioClientWrapper::Value& value) { return value.kind == 'i' ? value.integer : 0; }
float ReadFloat(const FlashTuioClientWrapper::Value& value) {
    return value.kind == 'f' ? static_cast<float>(value.real) : 0.0f;
}
std::string ReadString(const FlashTuioClientWrapper::Value& value) {
    return value.kind == 's' ? value.text : std::string();
}

}  // namespace

// The keeper gets three callbacks: reconnect from the stored host_ and port_ (a socket that cannot
// be made counts as EMFILE), report whether the link is up, and report the loss once it is seen.
FlashTuioClientWrapper::FlashTuioClientWrapper(DisplayRotation rotation, platform::Clock* clock)
    : TuioClientWrapper(std::move(rotation), clock),
      SocketClient(clock),
      keeper_(*Clock(),
              {[this] {
                   if (!CreateSocket()) return EMFILE;
                   return SocketClient::Connect(host_, static_cast<unsigned>(port_));
               },
               [this] { return IsConnected(); },
               [this] {
                   Complaints().Report("source lost",
                                       " tuio source (%s, %d): connection lost; connecting again once a second\n",
                                       OutsideText(host_).c_str(), port_);
               }},
              "tuio-connect") {}

// The keeper stops first so that it cannot reconnect while Close releases the touches, and the
// socket threads are waited for last.
FlashTuioClientWrapper::~FlashTuioClientWrapper() {
    keeper_.Stop();
    Close();
    WaitThreadsEnded();
}

// Any other source type returns -1 without touching the keeper or the stored source. The keeper
// stops before host_ and port_ are rewritten because its thread reads them, and the remembered
// refusal is forgotten so that a refusal of the new source is told again.
int FlashTuioClientWrapper::Connect(int type, const std::string& host, int port) {
    if (type != kTuioSourceXmlTcp) return -1;
    if (port < 0) return EINVAL;
    keeper_.Stop();
    host_ = host;
    port_ = port;
    refusedListener_.reset();
    const int error = SocketClient::Connect(host, static_cast<unsigned>(port));
    // An address or port that can never be connected to is not tried again.
    if (error != EINVAL) keeper_.Start(error == 0);
    return error;
}

int FlashTuioClientWrapper::Disconnect() {
    keeper_.Stop();
    Close();
    return 0;
}

// Returns 0 to read the peer, or an errno value that refuses it: errno when getpeername fails,
// EACCES when a listener on this machine belongs to any user other than the effective one, e.g. a
// root listener seen by a service of uid 1000.
int FlashTuioClientWrapper::CheckPeer(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return errno;
    // A source elsewhere is taken as configured.
    if (!platform::IsAddressOfThisMachine(peer)) return 0;
    // Root's listener is taken only by a service run as root: a proxy that
    // root runs (a container's published port) may carry another user's data.
    const std::optional<uid_t> user = platform::LocalTcpListenerUser(socket);
    if (user && *user == ::geteuid()) {
        refusedListener_.reset();
        return 0;
    }
    // An owner that cannot be found is remembered as -1, so repeated unknown owners are also told
    // only once.
    const long long who = user ? static_cast<long long>(*user) : -1;
    // An unset or different owner is reported; the same owner found again on each reconnect stays
    // silent, until an accepted peer resets it.
    if (refusedListener_ != who) {
        refusedListener_ = who;
        const std::string refusal =
            "tuio source (" + OutsideText(host_) + ", " + std::to_string(port_) + ") refused: " +
            (user ? "its listener belongs to local user " + std::to_string(*user)
                  : std::string("the user of its listener is unknown"));
        Complaints().Report("listener refused", " %s\n", refusal.c_str());
        // No touch comes from the source: said where the user looks also with logging off.
        SayOnce(refusal);
    }
    return EACCES;
}

void FlashTuioClientWrapper::Close() {
    // The threads end first, so that no frame is handled while the touches are released.
    SocketClient::Close();
    // The cursor table is emptied under the same lock that OnMessage holds while delivering.
    std::lock_guard<std::mutex> guard(lock_);
    ClearCursorsLocked();
}

void FlashTuioClientWrapper::ClearCursors() {
    std::lock_guard<std::mutex> guard(lock_);
    ClearCursorsLocked();
}

// The caller must hold lock_. Every cursor gets a removal, the ids are cleared so that the next
// touch starts again at 0, and a frame stamped with the current session time closes the batch.
void FlashTuioClientWrapper::ClearCursorsLocked() {
    for (auto& [session, cursor] : cursors_) OnCursorRemoved(cursor.get());
    cursors_.clear();
    usedCursorIds_.clear();
    OnFrame(TUIO::TuioTimeStamp::SessionTime());
}

// Arguments without TYPE or with an unknown first letter are dropped, which shifts every later
// index that HandleSet reads. A missing or unreadable VALUE leaves the zero or empty default.
std::vector<FlashTuioClientWrapper::Value> FlashTuioClientWrapper::ReadArguments(
    const tinyxml2::XMLElement& message) {
    std::vector<Value> values;
    for (const tinyxml2::XMLElement* argument = message.FirstChildElement("ARGUMENT"); argument;
         argument = argument->NextSiblingElement("ARGUMENT")) {
        const char* type = argument->Attribute("TYPE");
        if (!type) continue;
        Value value;
        value.kind = type[0];
        switch (value.kind) {
            case 'i':
            case 'h':
                argument->QueryIntAttribute("VALUE", &value.integer);
                break;
            case 'f':
            case 'd':
                argument->QueryDoubleAttribute("VALUE", &value.real);
                break;
            case 's':
                if (const char* text = argument->Attribute("VALUE")) value.text = text;
                break;
            default:
                continue;
        }
        values.push_back(std::move(value));
    }
    return values;
}

// usedCursorIds_ is ordered, so the walk stops at the first gap: {0, 1, 3} gives 2, {1} gives 0,
// and an empty set gives 0.
std::int32_t FlashTuioClientWrapper::LowestUnusedCursorId() const {
    std::int32_t id = 0;
    for (std::int32_t used : usedCursorIds_) {
        if (used != id) break;
        ++id;
    }
    return id;
}

// values[0] is the command, [1] the session, [2] and [3] the position, and [4] to [6] the speeds
// and acceleration. Fewer than 5 values leave session 0 at 0,0, and fewer than 8 leave the motion
// at 0.
void FlashTuioClientWrapper::HandleSet(const std::vector<Value>& values, FrameSets& frame) {
    if (frameTime_.IsZero()) frameTime_ = TUIO::TuioTimeStamp::SessionTime();
    std::int32_t session = 0;
    float x = 0, y = 0, xSpeed = 0, ySpeed = 0, accel = 0;
    if (values.size() >= 5) {
        session = ReadInt(values[1]);
        x = ReadFloat(values[2]);
        y = ReadFloat(values[3]);
    }
    if (values.size() >= 8) {
        xSpeed = ReadFloat(values[4]);
        ySpeed = ReadFloat(values[5]);
        accel = ReadFloat(values[6]);
    }
    auto found = cursors_.find(session);
    if (found == cursors_.end()) {
        // Beyond kMaxCursors live cursors a new session is reported and dropped, while known
        // sessions still update.
        if (cursors_.size() >= kMaxCursors) {
            Complaints().Report("cursor cap", "flash tuio source exceeds %zu cursors, new ones ignored\n", kMaxCursors);
            return;
        }
        // Always the lowest free id, so that two live touches never share one.
        const std::int32_t cursorId = LowestUnusedCursorId();
        // A new cursor goes only into added, so its first frame gives a down and no move.
        cursors_[session] = std::make_unique<TUIO::TuioCursor>(frameTime_, session, cursorId, x, y);
        usedCursorIds_.insert(cursorId);
        frame.added.insert(session);
        return;
    }
    TUIO::TuioCursor& cursor = *found->second;
    // The motion is set only when a value differs, but the session is listed as updated in every
    // frame that sets it, so an unmoved touch still gets a move.
    if (cursor.X() != x || cursor.Y() != y || cursor.SpeedX() != xSpeed || cursor.SpeedY() != ySpeed ||
        cursor.MotionAccel() != accel) {
        cursor.SetMotionAt(frameTime_, x, y, xSpeed, ySpeed, accel);
    }
    frame.updated.insert(session);
}

void FlashTuioClientWrapper::HandleArguments(const std::vector<Value>& values, FrameSets& frame) {
    // A first value that is not a string reads as an empty command, and the message is ignored.
    if (values.empty()) return;
    const std::string command = ReadString(values[0]);
    if (command == "alive") {
        std::set<std::int32_t> alive;
        // A listed id that is not an 'i' value reads as 0, so it keeps session 0 alive.
        for (std::size_t i = 1; i < values.size(); ++i) alive.insert(ReadInt(values[i]));
        // Every cursor missing from the list ends, also one that was never listed.
        for (const auto& [session, cursor] : cursors_) {
            if (!alive.count(session)) frame.removed.insert(session);
        }
    } else if (command == "set") {
        HandleSet(values, frame);
    } else if (command == "fseq") {
        // Without an "fseq" message the frame keeps the default time of FrameSets.
        frame.time = frameTime_;
    }
}

int FlashTuioClientWrapper::OnMessage(const std::string& text) {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
    if (document.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS) root = document.RootElement();
    // The root name is compared without case, so "oscpacket" is accepted; a parse failure or any
    // other root is reported and returns -1.
    if (!root || strcasecmp(root->Name(), "OSCPACKET") != 0) {
        // Escaped and cut short: a log line is no place for a whole frame, nor for the peer's control bytes.
        Complaints().Report("invalid data", "receive invalid data:%s\n", OutsideText(text).c_str());
        return -1;
    }
    // The lock is held from parsing to the last callback, so a Close cannot release the touches
    // halfway through a frame.
    std::lock_guard<std::mutex> guard(lock_);
    FrameSets frame;
    for (const tinyxml2::XMLElement* message = root->FirstChildElement("MESSAGE"); message;
         message = message->NextSiblingElement("MESSAGE")) {
        const char* name = message->Attribute("NAME");
        if (name && strcasecmp(name, "/tuio/2Dcur") == 0) HandleArguments(ReadArguments(*message), frame);
    }
    // at() cannot fail here, because added sessions were just inserted and removals happen only
    // below.
    for (std::int32_t session : frame.added) OnCursorAdded(cursors_.at(session).get());
    for (std::int32_t session : frame.updated) {
        if (auto it = cursors_.find(session); it != cursors_.end()) OnCursorUpdated(it->second.get());
    }
    // A removed session frees its id only now, so a session added in the same frame cannot take
    // that id.
    for (std::int32_t session : frame.removed) {
        auto it = cursors_.find(session);
        if (it == cursors_.end()) continue;
        OnCursorRemoved(it->second.get());
        usedCursorIds_.erase(it->second->CursorId());
        cursors_.erase(it);
    }
    OnFrame(frame.time);
    return 0;
}

}  // namespace KX_MT_Service
