#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "service/facade/UiReply.h"

namespace KX_MT_Service {

struct GestureRecord;

// A connected client of the gesture window server's TCP part.
using ClientSocket = int;

// Receives each "ui_command" of a user-interface client: the client, the
// command number and the argument list.
using UiCommandHook = std::function<void(ClientSocket client, std::int32_t command, const UiReplyValues& arguments)>;
// Told the executable name of the application that a new touch sequence targets.
using ApplicationChangedHook = std::function<void(const std::string& application)>;

// What the service core asks of the gesture window server. The gesture layer
// implements it; the service holds it through the `GestureServerHost`.
class IGestureWindowServer {
public:
    virtual ~IGestureWindowServer() = default;

    // Delivers one gesture of the gesture machine to the translators and clients.
    virtual void OnGesture(const GestureRecord& gesture) = 0;
    // Forwards one touch point to interested clients; true when no translator
    // took it, so that it may go on to the digitizer.
    virtual bool OnTouch(int id, int kind, int x, int y, int width, int height) = 0;

    // Source: a path of "config.xml" or XML text. 0 on success, -1 on failure.
    virtual int LoadConfiguration(const std::string& source) = 0;

    // Executable name of the application under the point (0..32767 touch space).
    virtual std::string QueryTargetApplication(int x, int y) = 0;
    virtual void SetDeviceInfo(std::uint16_t widthMm, std::uint16_t heightMm,
                               const std::string& serial) = 0;
    virtual void ClearDeviceInfo() = 0;
    virtual void SetGlobalGesture(bool enabled) = 0;

    // Whether the TCP part holds an open listening socket.
    virtual bool IsListening() const = 0;
    // Queues one text message to one client; on the wire the message ends with its NUL.
    virtual void SendToClient(ClientSocket client, const std::string& text) = 0;
    // Queues one text message to every user-interface client while listening.
    virtual void SendToUiClients(const std::string& text) = 0;

    // Drops the translators and clients and stops the TCP part.
    virtual void Stop() = 0;

    // Installed once at start-up, before the server listens.
    virtual void SetUiCommandHook(UiCommandHook) {}
    virtual void SetApplicationChangedHook(ApplicationChangedHook) {}
    // False while touch input reaches the system through the virtual
    // digitizer: the default translator then gets no touches and gestures.
    virtual void SetDefaultTranslatorActive(bool) {}
};

}  // namespace KX_MT_Service
