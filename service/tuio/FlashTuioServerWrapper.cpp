/*
 * Turns a queue of touch points into XML frames and sends them over TCP. Callers push points under
 * lock_, and the queue's handler thread applies downs, moves and ups to cursors_. At each frame
 * end, the handler builds one OSCPACKET text and sends it to every client of server_. Start opens
 * the port before it starts the thread. Stop ends the thread first and only then sends the current
 * and an empty frame, so cursors_ is never touched by two threads at once.
 */
#include "service/tuio/FlashTuioServerWrapper.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "service/net/PortHolder.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kMessageStart = "<MESSAGE NAME=\"/tuio/2Dcur\">";
constexpr const char* kMessageEnd = "</MESSAGE>";

// Appends one self-closing ARGUMENT element with the value inserted verbatim; the callers here
// pass only numbers and fixed words.
void AppendArgument(std::string& text, const char* type, const std::string& value) {
    text += "<ARGUMENT TYPE=\"";
    text += type;
    text += "\" VALUE=\"";
    text += value;
    text += "\"/>";
}

// printf's "%g" in the C locale, whatever the process locale is.
std::string FormatFloat(float value) {
    char buffer[32];
    // General format with 6 significant digits drops trailing zeros, so 0.5 gives "0.5" and 25.0
    // gives "25"; to_chars writes no terminator, so the string ends at result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

bool IsLoopbackName(const std::string& host) {
    return host.empty() || host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace

FlashTuioServerWrapper::FlashTuioServerWrapper() : FlashTuioServerWrapper(Options{}) {}

FlashTuioServerWrapper::FlashTuioServerWrapper(Options options)
    : options_(std::move(options)),
      frameTime_(TUIO::TuioTimeStamp::SessionTime()),
      server_(std::make_unique<TcpSocketServer>("flash")),
      converter_(options_.rotation) {
    // Unset options are filled here, so the rest of the class can call notifier and localAddress
    // without checks.
    if (!options_.notifier) options_.notifier = std::make_shared<platform::ConsoleNotifier>();
    if (!options_.localAddress) options_.localAddress = &TcpSocketServer::GetLocalAddress;
    SetThreadName("flash-out");
    SetLimit(kOutsideRecordQueueLimit);
}

FlashTuioServerWrapper::~FlashTuioServerWrapper() {
    // The thread stops before the lock is taken so handle can no longer touch cursors_; clients
    // then get an empty frame before the server is released.
    DataHandlerThread<TouchPoint>::Stop();
    std::lock_guard<std::mutex> guard(lock_);
    SendEmptyFrame();
    cursors_.clear();
    server_.reset();
}

int FlashTuioServerWrapper::AddTarget(const char* host, int port) {
    std::lock_guard<std::mutex> guard(lock_);
    // The host is applied even when the port call below returns -1.
    if (host && !IsLoopbackName(host)) server_->SetRemoteHost(host);
    // A nonzero port always replaces the current one; 0 picks kDefaultPort only while none is set,
    // so (0) gives 3000, a second (0) returns -1, and (4123) gives 4123.
    if (port != 0) {
        port_ = port;
        return 0;
    }
    if (port_ != 0) return -1;
    port_ = kDefaultPort;
    return 0;
}

void FlashTuioServerWrapper::SetCoordinateMode(int mode) {
    std::lock_guard<std::mutex> guard(lock_);
    converter_.SetCoordinateMode(mode);
}

void FlashTuioServerWrapper::PushTouchPoint(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y,
                                            std::int32_t width, std::int32_t height) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Points are dropped while not listening, so nothing queues between Stop and Start.
        if (!server_->IsListening()) return;
        // Ups are taken even without clients, so that a touch lifted meanwhile
        // does not stay in the frames of a later client.
        if (type != kTouchUp && !server_->HasClients()) return;
    }
    // The lock is released before queueing; the id is narrowed to 16 bits to match the cursors_
    // key.
    Push(TouchPoint{static_cast<std::int16_t>(id), x, y, width, height, type});
}

int FlashTuioServerWrapper::Start() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (server_->IsListening()) return -1;
        // With port_ still 0, the system chooses the port, which ListeningPort then reports.
        if (server_->Start(static_cast<unsigned>(port_)) != 0) {
            char text[1024];
            std::snprintf(text, sizeof text,
                          "Listen to flash tuio socket port:%d Failed.%s\nThe tcp socket port is used for "
                          "communicating with flash tuio applications.\n\nPlease check whether there is any other "
                          "application that might occupy the port, and then close it, restart Gestara to "
                          "re-support flash tuio.",
                          port_, PortHolderSentence(port_).c_str());
            GetErrorLog().LogError("%s\n", text);
            options_.notifier->Notify(platform::NoticeKind::Warning, "FlashTUIO Socket Port Occupied", text);
            return -1;
        }
    }
    // The thread starts only once the port is held, outside the lock.
    return DataHandlerThread<TouchPoint>::Start();
}

void FlashTuioServerWrapper::Stop() {
    // The queue ends first, so that no frame is built on two threads at once.
    DataHandlerThread<TouchPoint>::Stop();
    std::lock_guard<std::mutex> guard(lock_);
    if (server_->IsListening()) {
        // The resent frame carries fseq as it was; the empty one then tells clients no cursor is
        // alive.
        SendFrame();
        SendEmptyFrame();
    }
    server_->Stop();
}

// Session ids only grow: the first new touch id gets 0 and the next gets 1, and an id lifted and
// pressed again gets a fresh one.
void FlashTuioServerWrapper::AddOrMove(const TouchPoint& point) {
    float fx, fy;
    converter_.ToNormalised(point.x, point.y, fx, fy);
    auto it = cursors_.find(point.id);
    if (it == cursors_.end()) {
        cursors_[point.id] = std::make_unique<TUIO::TuioCursor>(frameTime_, nextSessionId_++, point.id, fx, fy);
    } else {
        it->second->MoveTo(frameTime_, fx, fy);
    }
}

void FlashTuioServerWrapper::handle(TouchPoint& point) {
    switch (point.type) {
        case kTouchDown:
            // A repeated down for a known id leaves the cursor where it is.
            if (!cursors_.count(point.id)) AddOrMove(point);
            break;
        case kTouchMove:
            // A move for an unknown id creates the cursor, as a down would.
            AddOrMove(point);
            break;
        case kTouchUp:
            cursors_.erase(point.id);
            break;
        case kFrameBegin:
            ++frameCounter_;
            // Every cursor created or moved until the next frame begin is stamped with this time.
            frameTime_ = TUIO::TuioTimeStamp::SessionTime();
            break;
        case kFrameEnd: {
            // Only sending needs the lock, since server_ is shared with Start, Stop and AddTarget.
            std::lock_guard<std::mutex> guard(lock_);
            SendFrame();
            break;
        }
        default:
            break;
    }
}

// The frame holds one alive message listing session ids in touch id order, then a set message per
// cursor with x, y, x speed, y speed and acceleration, then fseq. An empty frame has an alive
// message without ids and fseq -1.
std::string FlashTuioServerWrapper::BuildFrame(bool empty) const {
    std::string text = "<OSCPACKET ADDRESS=\"" + options_.localAddress() + "\" PORT=\"" + std::to_string(server_->Port()) +
                       "\" TIME=\"1\">";
    text += kMessageStart;
    AppendArgument(text, "s", "alive");
    if (!empty) {
        for (const auto& [id, cursor] : cursors_) AppendArgument(text, "i", std::to_string(cursor->SessionId()));
    }
    text += kMessageEnd;
    if (!empty) {
        for (const auto& [id, cursor] : cursors_) {
            text += kMessageStart;
            AppendArgument(text, "s", "set");
            AppendArgument(text, "i", std::to_string(cursor->SessionId()));
            for (float value : {cursor->X(), cursor->Y(), cursor->SpeedX(), cursor->SpeedY(), cursor->MotionAccel()}) {
                AppendArgument(text, "f", FormatFloat(value));
            }
            text += kMessageEnd;
        }
    }
    text += kMessageStart;
    AppendArgument(text, "s", "fseq");
    AppendArgument(text, "i", std::to_string(empty ? -1 : frameCounter_));
    text += kMessageEnd;
    text += "</OSCPACKET>";
    return text;
}

void FlashTuioServerWrapper::SendFrame() { server_->SendToAllClients(BuildFrame(false)); }

void FlashTuioServerWrapper::SendEmptyFrame() {
    // The null check lets the destructor call this even if server_ was already released.
    if (server_) server_->SendToAllClients(BuildFrame(true));
}

}  // namespace KX_MT_Service
